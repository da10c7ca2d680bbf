#include "shared/TopmostLevel.h"

#include <QWidget>
#include <QWindow>

void SetStaysOnTop(QWidget* window, bool on)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (flags == window->windowFlags())
        return;
    window->overrideWindowFlags(flags);
    // A mapped window asks the window manager for the change; an unmapped
    // one takes it with it when it is next shown.
    if (QWindow* native = window->windowHandle())
        native->setFlags(flags);
}
