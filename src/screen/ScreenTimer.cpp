#include "screen/ScreenTimer.h"

#include <algorithm>
#include <climits>

namespace {
// QTimer counts in int milliseconds; longer intervals are waited in pieces.
constexpr std::uint32_t LongestPiece = INT_MAX;
} // namespace

ScreenTimer::ScreenTimer(QObject* parent) : QObject(parent)
{
    // Games tick at 16 ms; a coarse timer would wobble by a millisecond.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScreenTimer::timerFired);
}

void ScreenTimer::setInterval(std::uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    if (m_enabled)
        restart();
}

void ScreenTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_enabled)
        restart();
    else
        m_timer.stop();
}

qint64 ScreenTimer::remainingTime() const
{
    if (!m_timer.isActive())
        return -1;
    // Of a long interval, the pieces after the current one are still to come.
    const std::uint32_t later = m_timer.isSingleShot() ? m_remaining - std::min(m_remaining, LongestPiece) : 0;
    return m_timer.remainingTime() + qint64(later);
}

void ScreenTimer::restart()
{
    m_timer.stop();
    if (m_interval == 0)
        return;
    m_remaining = m_interval;
    const std::uint32_t piece = std::min(m_remaining, LongestPiece);
    m_timer.setSingleShot(m_interval > LongestPiece);
    m_timer.start(int(piece));
}

void ScreenTimer::timerFired()
{
    if (m_timer.isSingleShot()) {
        // A long interval: wait out the rest before the tick.
        m_remaining -= std::min(m_remaining, LongestPiece);
        if (m_remaining > 0) {
            m_timer.start(int(std::min(m_remaining, LongestPiece)));
            return;
        }
        restart();
    }
    if (m_onTick)
        m_onTick();
}
