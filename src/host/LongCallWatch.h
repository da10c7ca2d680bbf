#pragma once
// Keeps the program painted while a script call runs long, and lets Escape
// stop it. Everything else the user does waits until the call has ended.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>

class ScriptCallObserver;

class LongCallWatch : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // Past this a call counts as long and the windows are kept painted.
    static constexpr std::chrono::milliseconds kThreshold{250};
    // How often pending events are handled during a long call.
    static constexpr std::chrono::milliseconds kPumpInterval{30};

    void callStarted();
    void callEnded(ScriptCallObserver* observer);

    bool pumpDue() const { return Clock::now() >= m_nextPump; }
    // Handles pending events; true when the user asked to stop the call.
    bool pump(ScriptCallObserver* observer);

    // True while events are handled from inside a running script call.
    bool pumping() const { return m_pumping; }
    bool longCall() const { return m_long; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Clock::time_point m_nextPump = Clock::time_point::max();
    bool m_long = false;
    bool m_pumping = false;
    bool m_stopRequested = false;
    QList<QPointer<QWindow>> m_closeRequests;
};
