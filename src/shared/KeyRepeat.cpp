#include "shared/KeyRepeat.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// The C header names a field "explicit"; Qt includes it the same way.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

bool UseDetectableAutoRepeat()
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // Qt's keyboard code has already taken the extension into use on this
    // connection; the flag holds for this client only.
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const xcb_xkb_per_client_flags_cookie_t cookie =
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
    xcb_xkb_per_client_flags_reply_t* reply = xcb_xkb_per_client_flags_reply(connection, cookie, nullptr);
    const bool on = reply && (reply->value & flag);
    std::free(reply);
    return on;
}
