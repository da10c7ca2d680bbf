#pragma once
// Keeps the program painted while a script call runs long, and lets Escape
// stop it. The input that arrives meanwhile waits in HeldInput; close
// requests wait here and are acted on once the call has ended.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>

class HeldInput;
class ScriptCallObserver;

class LongCallWatch : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // Past this a call counts as long and the windows are kept painted.
    static constexpr std::chrono::milliseconds kThreshold{250};
    // How often pending events are handled during a long call.
    static constexpr std::chrono::milliseconds kPumpInterval{30};

    explicit LongCallWatch(HeldInput& held) : m_held(held) {}

    void callStarted();
    void callEnded(ScriptCallObserver* observer);

    bool pumpDue() const { return Clock::now() >= m_nextPump; }
    // Handles pending events; true when the user asked to stop the call.
    // The caller names the mode Long meanwhile.
    bool pump(ScriptCallObserver* observer);

    bool longCall() const { return m_long; }

protected:
    // Installed only while pumping, after the held input's filter, so it
    // sees Escape and close requests first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HeldInput& m_held;
    Clock::time_point m_nextPump = Clock::time_point::max();
    bool m_long = false;          // announced to the observer
    bool m_stopRequested = false; // Escape was pressed meanwhile
    QList<QPointer<QWindow>> m_closeRequests;
};
