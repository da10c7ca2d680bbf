#pragma once
// The user's input that waits for a script call: while a long call handles
// events, what the user does is held back, in order, and delivered once the
// call has ended, as if the call had been short.

#include "host/ScriptCallMode.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

class HeldInput : public QObject {
public:
    using ModeQuery = ScriptCallMode (*)();

    explicit HeldInput(ModeQuery mode) : m_mode(mode) {}

    // A long call has begun handling events: input is held from now on
    // until longCallEnded.
    void holdFromNow();
    void longCallEnded();

    // A call waits for the user in a modal box (with calls nested inside
    // it), or its error box is open: the box takes input, and what was held
    // stays held until the box has closed and the call has ended.
    void waitStarted() { ++m_waiting; }
    void waitEnded();

    // A host call has ended: what was held goes out from the message loop,
    // once the handler that made the call is done.
    void callEnded();

    // True while input is held back: while a long call handles events, and
    // after it until what was held has been delivered, so that later input
    // stays behind.
    bool holding() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Event {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void deliverLater();
    void deliverNext();
    void dropAll();
    void watchEvents(bool on);

    const ModeQuery m_mode;
    std::deque<Event> m_held;
    bool m_longCall = false;      // a long call holds input
    bool m_filtering = false;     // the filter is installed
    bool m_deliveryPosted = false;
    int m_delivering = 0;         // a held event is being delivered
    int m_waiting = 0;            // boxes that take input meanwhile
};
