#pragma once
// The ticks of a profiled game: for each tick of its timer, the time its
// event calls took (TimerMain, and the WindowUpdate and mouse calls made
// before the next tick), the time the paints after them took, and the
// functions its samples fell in. Only the last few seconds are kept. It
// knows no Lua and no widgets; times are given in microseconds.

#include "profiler/ProfileData.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <vector>

struct FrameTick {
    long long start = 0;      // us, on the caller's clock
    long long scriptTime = 0; // us, in the game's event calls
    long long paintTime = 0;  // us, in the screen's paints
    int samples = 0;
    std::vector<FunctionShare> top; // hottest self share first; shares of the tick's samples
    long long totalTime() const { return scriptTime + paintTime; }
};

// What a stopped game profile adds up to.
struct GameProfile {
    ProfileReport report;
    std::deque<FrameTick> ticks; // of the last seconds, oldest first
    int ticksSeen = 0;           // also those no longer kept
    int failedCalls = 0;         // ended by an error
    int stoppedCalls = 0;        // ended by Escape or a failed screen function
};

class FrameRecords {
public:
    static constexpr long long kKeptMicroseconds = 5000000;
    // A tick longer than a frame of a 60 Hz screen is a stutter.
    static constexpr long long kFrameMicroseconds = 16000;
    static constexpr int kTopFunctions = 5;

    explicit FrameRecords(QByteArray textSource);

    // A tick begins; the one before ends.
    void tickStarted(long long now);
    // An outermost event call, or a paint. Before the first tick they belong
    // to no tick.
    void callStarted(long long now);
    void callEnded(long long now);
    void paintStarted(long long now);
    void paintEnded(long long now);
    // A sample of the tick that runs.
    void addSample(const std::vector<ProfileFrame>& stack, int weight);
    // Ends the tick that runs.
    void finish();

    const std::deque<FrameTick>& ticks() const { return m_ticks; }
    int ticksSeen() const { return m_ticksSeen; }

    static bool IsStutter(const FrameTick& tick) { return tick.totalTime() > kFrameMicroseconds; }

private:
    void closeTick();

    QByteArray m_textSource;
    std::deque<FrameTick> m_ticks;
    bool m_open = false; // the last tick still runs
    ProfileData m_samples; // of the tick that runs
    std::optional<long long> m_callStart;
    std::optional<long long> m_paintStart;
    int m_ticksSeen = 0;
};
