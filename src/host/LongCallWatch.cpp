/*
 * Runs the event loop from inside a script call once the call has outlasted a threshold.
 * callStarted sets the deadline, each pump moves it on, and callEnded disarms it and replays the
 * postponed closes. The first pump alone marks the call long, so a short call leaves the observer
 * untouched.
 */
#include "host/LongCallWatch.h"

#include "host/HeldInput.h"
#include "host/ScriptCallObserver.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <utility>

namespace {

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
    // The far future keeps pumpDue false between calls.
    m_nextPump = Clock::time_point::max();
    if (m_long) {
        m_long = false;
        m_stopRequested = false;
        m_held.longCallEnded();
        if (observer)
            observer->longScriptCallEnded();
        // Close requests made meanwhile are acted on now.
        const auto requests = std::exchange(m_closeRequests, {});
        // The list was emptied first, since closing may run calls that end here too; a window
        // destroyed meanwhile reads as null.
        for (const QPointer<QWindow>& window : requests) {
            if (window)
                window->close();
        }
    }
    m_held.callEnded();
}

bool LongCallWatch::pump(ScriptCallObserver* observer)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (!m_long) {
        m_long = true;
        m_held.holdFromNow();
        if (observer)
            observer->longScriptCallStarted();
    }
    // Qt asks the newest filter first, so this must follow holdFromNow, or Escape would be held as
    // ordinary input.
    app->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(this);
    m_nextPump = Clock::now() + kPumpInterval;
    return std::exchange(m_stopRequested, false);
}

bool LongCallWatch::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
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
        // A close sent by code to a non-window object passes.
        return event->spontaneous() || watched->isWindowType();
    }
    return false;
}
