/*
 * Sets window titles through Qt so that placeholder marks in them show literally, then, for an
 * empty title on X11, replaces the native window's EWMH name with nothing. SetExactTitle runs both
 * steps; the second has an effect only once the native window exists.
 */
#include "shared/WindowTitle.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace {

const QString ModifiedPlaceholder = QStringLiteral("[*]");

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed request gives no reply; XCB_ATOM_NONE then makes the caller leave the property
    // alone.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

QString LiteralTitle(const QString& title)
{
    QString doubled = title;
    // "a[*]b" becomes "a[*][*]b", which Qt shows as "a[*]b".
    doubled.replace(ModifiedPlaceholder, ModifiedPlaceholder + ModifiedPlaceholder);
    return doubled;
}

void SetExactTitle(QWidget* window, const QString& title)
{
    window->setWindowTitle(LiteralTitle(title));
    KeepEmptyTitleEmpty(window);
}

void KeepEmptyTitleEmpty(QWidget* window)
{
    if (!window->windowTitle().isEmpty())
        return;
    const QWindow* handle = window->windowHandle();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!handle || !handle->handle() || !x11 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xcb_connection_t* connection = x11->connection();
    if (!connection)
        return;
    // WM_NAME is already empty; Qt put its fallback only into the EWMH name.
    const xcb_atom_t name = internAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    // Zero elements of 8 bits leave the property present but empty.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(handle->winId()), name, utf8, 8, 0, nullptr);
    // xcb only queues the request; without this it could wait unsent.
    xcb_flush(connection);
}
