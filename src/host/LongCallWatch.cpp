#include "host/LongCallWatch.h"

#include "host/ScriptCall.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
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
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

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
    if (!m_long)
        return;
    m_long = false;
    m_stopRequested = false;
    QCoreApplication::instance()->removeEventFilter(this);
    if (observer)
        observer->longScriptCallEnded();
    // Close requests made meanwhile are acted on now.
    const auto requests = std::exchange(m_closeRequests, {});
    for (const QPointer<QWindow>& window : requests) {
        if (window)
            window->close();
    }
}

bool LongCallWatch::pump(ScriptCallObserver* observer)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (!m_long) {
        m_long = true;
        app->installEventFilter(this);
        if (observer)
            observer->longScriptCallStarted();
    }
    m_pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_pumping = false;
    m_nextPump = Clock::now() + kPumpInterval;
    return std::exchange(m_stopRequested, false);
}

bool LongCallWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_pumping)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_stopRequested = true;
        return true;
    }
    if (isUserInput(type))
        return true;
    if (type == QEvent::Close) {
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            if (!m_closeRequests.contains(window))
                m_closeRequests.append(window);
        }
        return event->spontaneous() || watched->isWindowType();
    }
    return false;
}
