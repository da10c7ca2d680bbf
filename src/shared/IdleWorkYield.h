#pragma once
// Scintilla's background work (wrapping the lines of a large script after an
// open) gives way to the user. Scintilla runs it in steps of about 10 ms from
// a zero-interval timer, back to back, and Qt hands out timers before window
// system events: a key that arrives during a step waits for that step and
// the next. Here each step is followed by a round of the event loop without
// it, in which the loop reads input, and while the user types, clicks or
// scrolls only one step follows each input. It watches every Scintilla
// control of the application.

#include <QElapsedTimer>
#include <QObject>
#include <QSet>

class QTimer;

class IdleWorkYield : public QObject {
public:
    explicit IdleWorkYield(QObject* parent = nullptr);

    // The quiet after the last input before the steps run on again. Most
    // pauses between a typist's keys are longer, so the work still moves on
    // between them.
    static constexpr int kInputQuietMs = 150;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The timer of a Scintilla control's background work, or null.
    QTimer* backgroundTimer(QObject* object);
    void watch(QTimer* idle);
    void noteInput();

    QSet<QTimer*> m_watched;
    QElapsedTimer m_sinceInput;
    bool m_stepAfterInput = false;
};
