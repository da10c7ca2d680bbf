/*
 * Adds up a game's timings tick by tick: a tick's start opens a record at the back of the deque,
 * and each ended call or paint adds its span to it. Closing the tick stores its sample count and
 * hottest functions. Times must come from one clock, and finish() must run before the last tick's
 * samples can be read.
 */
#include "profiler/FrameRecords.h"

#include <utility>

FrameRecords::FrameRecords(QByteArray textSource) : m_textSource(std::move(textSource)), m_samples(m_textSource) {}

void FrameRecords::tickStarted(long long now)
{
    // Comes before the trimming, since closeTick() writes to m_ticks.back(), which may be too old
    // to keep.
    closeTick();
    // Drops what is older than the kept seconds, counted back from this tick.
    while (!m_ticks.empty() && m_ticks.front().start < now - kKeptMicroseconds)
        m_ticks.pop_front();
    FrameTick tick;
    tick.start = now;
    m_ticks.push_back(std::move(tick));
    m_open = true;
    ++m_ticksSeen;
}

void FrameRecords::callStarted(long long now) { m_callStart = now; }

void FrameRecords::callEnded(long long now)
{
    if (m_callStart && m_open && now > *m_callStart)
        m_ticks.back().scriptTime += now - *m_callStart;
    m_callStart.reset();
}

void FrameRecords::paintStarted(long long now) { m_paintStart = now; }

void FrameRecords::paintEnded(long long now)
{
    if (m_paintStart && m_open && now > *m_paintStart)
        m_ticks.back().paintTime += now - *m_paintStart;
    m_paintStart.reset();
}

void FrameRecords::addSample(const std::vector<ProfileFrame>& stack, int weight)
{
    if (m_open)
        m_samples.addSample(stack, weight);
}

void FrameRecords::finish() { closeTick(); }

void FrameRecords::closeTick()
{
    if (!m_open)
        return;
    m_open = false;
    FrameTick& tick = m_ticks.back();
    tick.samples = m_samples.samples();
    tick.top = m_samples.functionShares();
    if (tick.top.size() > static_cast<size_t>(kTopFunctions))
        tick.top.resize(kTopFunctions);
    // Starts afresh, so the next tick's shares count its own samples alone.
    m_samples = ProfileData(m_textSource);
}
