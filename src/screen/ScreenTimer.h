#pragma once
// The screen window's game timer, with the rules of a Windows timer on top of
// QTimer: an unsigned 32-bit interval, 0 meaning no ticks, and settings that
// change nothing leaving the running count alone.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class ScreenTimer : public QObject {
public:
    static constexpr std::uint32_t InitialInterval = 1000;

    explicit ScreenTimer(QObject* parent = nullptr);

    // Called once per tick; ticks never queue up behind a busy handler.
    void setTickHandler(std::function<void()> handler) { m_onTick = std::move(handler); }

    std::uint32_t interval() const { return m_interval; }
    bool enabled() const { return m_enabled; }

    // A different interval restarts the count when enabled; the same does nothing.
    void setInterval(std::uint32_t milliseconds);
    // Enabling an enabled timer keeps its count; enabling a disabled one starts a full interval.
    void setEnabled(bool enabled);

    // True while counting towards a tick (false for interval 0 or disabled).
    bool counting() const { return m_timer.isActive(); }
    // Milliseconds until the next tick; -1 when not counting.
    qint64 remainingTime() const;

private:
    void restart();
    void timerFired();

    QTimer m_timer;
    std::uint32_t m_interval = InitialInterval;
    bool m_enabled = false;
    // Of an interval longer than one QTimer can count, what is still to wait.
    std::uint32_t m_remaining = 0;
    std::function<void()> m_onTick;
};
