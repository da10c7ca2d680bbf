#include "host/LongCallWatch.h"

#include "host/ScriptCall.h"

#include <QCoreApplication>
#include <QKeyEvent>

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

bool isEscape(const QEvent* event) { return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape; }

} // namespace

void LongCallWatch::callStarted()
{
    m_nextPump = Clock::now() + kThreshold;
    m_long = false;
    m_stopRequested = false;
}

void LongCallWatch::callEnded(ScriptCallObserver* observer)
{
    m_nextPump = Clock::time_point::max();
    if (m_long) {
        m_long = false;
        m_stopRequested = false;
        if (observer)
            observer->longScriptCallEnded();
        // Close requests made meanwhile are acted on now.
        const auto requests = std::exchange(m_closeRequests, {});
        for (const QPointer<QWindow>& window : requests) {
            if (window)
                window->close();
        }
    }
    // From the message loop, once the handler that made the call is done.
    if (m_waiting == 0)
        deliverLater();
    if (m_held.empty())
        watchEvents(false);
}

void LongCallWatch::waitEnded()
{
    if (--m_waiting == 0)
        deliverLater();
}

bool LongCallWatch::pump(ScriptCallObserver* observer)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (!m_long) {
        m_long = true;
        watchEvents(true);
        if (observer)
            observer->longScriptCallStarted();
    }
    m_pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_pumping = false;
    m_nextPump = Clock::now() + kPumpInterval;
    return std::exchange(m_stopRequested, false);
}

void LongCallWatch::watchEvents(bool on)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || on == m_filtering)
        return;
    m_filtering = on;
    if (on) {
        app->installEventFilter(this);
        // A program that ends with input still held drops it with its windows.
        connect(app, &QCoreApplication::aboutToQuit, this, &LongCallWatch::dropHeldInput, Qt::UniqueConnection);
    } else {
        app->removeEventFilter(this);
    }
}

void LongCallWatch::dropHeldInput()
{
    m_held.clear();
    watchEvents(m_long);
}

void LongCallWatch::deliverLater()
{
    if (m_held.empty() || m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &LongCallWatch::deliverNext, Qt::QueuedConnection);
}

void LongCallWatch::deliverNext()
{
    m_deliveryPosted = false;
    // A call (or a box) that began since: its end delivers.
    if (m_pumping || m_long || m_waiting != 0 || ScriptCallRunning())
        return;
    if (!m_held.empty()) {
        // One at a time from the message loop, so that a delivered click that
        // opens a dialog gets the dialog's own input meanwhile.
        HeldInput next = std::move(m_held.front());
        m_held.pop_front();
        ++m_delivering;
        if (next.receiver)
            QCoreApplication::sendEvent(next.receiver, next.event.get());
        --m_delivering;
    }
    if (m_held.empty())
        watchEvents(m_long);
    else
        deliverLater();
}

bool LongCallWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (!holdingInput())
        return false;
    const QEvent::Type type = event->type();
    if (m_pumping) {
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isEscape(event)) {
            if (type == QEvent::KeyPress)
                m_stopRequested = true;
            return true;
        }
        if (type == QEvent::Close) {
            if (auto* window = qobject_cast<QWindow*>(watched)) {
                if (!m_closeRequests.contains(window))
                    m_closeRequests.append(window);
            }
            return event->spontaneous() || watched->isWindowType();
        }
    }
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
