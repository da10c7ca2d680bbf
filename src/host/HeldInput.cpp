#include "host/HeldInput.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

// Input that waits for the call. The first receiver of a window system event
// is its window, so that is where it is held, before Qt hands it on to a
// widget; the implicit grab and the focus are then worked out on delivery,
// in order, as for input that had just arrived.
bool isHeldInput(QEvent::Type type, const QObject* receiver)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
        return true;
    case QEvent::Enter:
    case QEvent::Leave:
        // The window's own, kept in order with its moves; those that Qt
        // makes for widgets on delivery pass.
        return receiver->isWindowType();
    default:
        return false;
    }
}

// Drag and drop is a conversation with another program that cannot wait.
bool isDroppedInput(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave || type == QEvent::Drop;
}

} // namespace

void HeldInput::holdFromNow()
{
    m_longCall = true;
    watchEvents(true);
}

void HeldInput::longCallEnded() { m_longCall = false; }

void HeldInput::callEnded()
{
    if (m_waiting == 0)
        deliverLater();
    if (m_held.empty())
        watchEvents(false);
}

void HeldInput::waitEnded()
{
    if (--m_waiting == 0)
        deliverLater();
}

bool HeldInput::holding() const
{
    return m_mode() == ScriptCallMode::Long || (!m_held.empty() && m_delivering == 0 && m_waiting == 0);
}

void HeldInput::watchEvents(bool on)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || on == m_filtering)
        return;
    m_filtering = on;
    if (on) {
        app->installEventFilter(this);
        // A program that ends with input still held drops it with its windows.
        connect(app, &QCoreApplication::aboutToQuit, this, &HeldInput::dropAll, Qt::UniqueConnection);
    } else {
        app->removeEventFilter(this);
    }
}

void HeldInput::dropAll()
{
    m_held.clear();
    watchEvents(m_longCall);
}

void HeldInput::deliverLater()
{
    if (m_held.empty() || m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &HeldInput::deliverNext, Qt::QueuedConnection);
}

void HeldInput::deliverNext()
{
    m_deliveryPosted = false;
    // A call (or a box) that began since: its end delivers.
    if (m_waiting != 0 || m_mode() != ScriptCallMode::Idle)
        return;
    if (!m_held.empty()) {
        // One at a time from the message loop, so that a delivered click that
        // opens a dialog gets the dialog's own input meanwhile.
        Event next = std::move(m_held.front());
        m_held.pop_front();
        ++m_delivering;
        if (next.receiver)
            QCoreApplication::sendEvent(next.receiver, next.event.get());
        --m_delivering;
    }
    if (m_held.empty())
        watchEvents(m_longCall);
    else
        deliverLater();
}

bool HeldInput::eventFilter(QObject* watched, QEvent* event)
{
    if (!holding())
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride) {
        // Taken as the focus widget's own, so the key is not matched to a
        // shortcut now but reaches its window, to be held; its shortcut is
        // looked up when it is delivered.
        event->accept();
        return true;
    }
    if (isHeldInput(type, watched)) {
        m_held.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }
    return isDroppedInput(type) || type == QEvent::Shortcut;
}
