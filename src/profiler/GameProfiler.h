#pragma once
// Profiles a running game: from start to stop, every event call of the
// screen window (TimerMain, WindowUpdate, the mouse calls) is sampled, and
// it and the paints after it are timed tick by tick. Between the calls the
// sampler is paused, so console lines and RUN are not profiled.

#include "profiler/FrameRecords.h"
#include "profiler/ProfileData.h"
#include "screen/ScreenEventListener.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>
#include <vector>

class TFormScreen;

class GameProfiler : public ScreenEventListener, public ProfileSamples {
public:
    // textSource: the chunk name the game's script runs under.
    explicit GameProfiler(QByteArray textSource);
    ~GameProfiler() override;
    GameProfiler(const GameProfiler&) = delete;
    GameProfiler& operator=(const GameProfiler&) = delete;

    void start(TFormScreen* screen);
    GameProfile stop();
    bool running() const { return m_data != nullptr; }

    void eventCallStarted(Call call, const char* name) override;
    void eventCallEnded(Call call, CallOutcome outcome) override;
    void paintStarted() override;
    void paintEnded() override;
    void addSample(const std::vector<ProfileFrame>& stack, int weight) override;

private:
    long long now() const { return m_clock.nsecsElapsed() / 1000; }

    QByteArray m_textSource;
    QPointer<TFormScreen> m_screen;
    std::unique_ptr<ProfileData> m_data;
    std::unique_ptr<FrameRecords> m_frames;
    QElapsedTimer m_clock;
    int m_depth = 0; // of nested event calls
    QByteArray m_callName; // the global the outermost call called
    std::vector<ProfileFrame> m_stack;
    int m_failedCalls = 0;
    int m_stoppedCalls = 0;
};
