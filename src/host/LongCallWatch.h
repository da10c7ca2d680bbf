#pragma once
// Keeps the program painted while a script call runs long, and lets Escape
// stop it. Everything else the user does waits: input that arrives meanwhile
// is held back, in order, and delivered once the call has ended, as if the
// call had been short.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <deque>
#include <memory>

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

    // A call waits for the user in a modal box (with calls nested inside
    // it), or its error box is open: the box takes input, and what was held
    // stays held until the box has closed and the call has ended.
    void waitStarted() { ++m_waiting; }
    void waitEnded();

    bool pumpDue() const { return Clock::now() >= m_nextPump; }
    // Handles pending events; true when the user asked to stop the call.
    bool pump(ScriptCallObserver* observer);

    // True while events are handled from inside a running script call.
    bool pumping() const { return m_pumping; }
    bool longCall() const { return m_long; }
    // True while input is held back: during a long call, and after it until
    // what was held has been delivered, so that later input stays behind.
    bool holdingInput() const { return m_pumping || (!m_held.empty() && m_delivering == 0 && m_waiting == 0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldInput {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void deliverLater();
    void dropHeldInput();
    void deliverNext();
    void watchEvents(bool on);

    Clock::time_point m_nextPump = Clock::time_point::max();
    bool m_long = false;
    bool m_pumping = false;
    bool m_stopRequested = false;
    bool m_filtering = false;
    bool m_deliveryPosted = false;
    int m_delivering = 0;
    int m_waiting = 0;
    QList<QPointer<QWindow>> m_closeRequests;
    std::deque<HeldInput> m_held;
};
