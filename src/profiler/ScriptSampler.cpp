#include "profiler/ScriptSampler.h"

#include "host/ScriptCall.h"
#include "host/ScriptCoroutines.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

// The thread is armed twice per sample, so that a sample is taken at most
// half a sample late, whatever the thread's CPU time falls behind the wall
// clock's.
constexpr long long kArmNanoseconds = ScriptSampler::kSampleNanoseconds / 2;
constexpr long long kCpuReadNanoseconds = kArmNanoseconds / 2;

// One GUI thread runs every call, so this is plain program state.
struct SamplerState {
    ProfileSamples* samples = nullptr;
    bool paused = false;
    long long carried = 0;     // CPU time of the last call not sampled yet, ns
    long long sampledUpTo = 0; // thread CPU time, ns
    long long cpuReadAt = 0;   // wall clock at the last read of the CPU clock
    std::vector<ProfileFrame> stack;
};

SamplerState g_sampler;

long long threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// About 20 times cheaper than the thread's CPU clock, which is a system call.
long long wallNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void addFrames(lua_State* thread, int fromLevel)
{
    lua_Debug ar;
    for (int level = fromLevel; lua_getstack(thread, level, &ar); ++level) {
        if (!lua_getinfo(thread, "Sln", &ar))
            break;
        if (std::strcmp(ar.what, "tail") == 0)
            continue; // where a tail call was: nothing is known of it
        ProfileFrame frame;
        frame.source = ar.source ? QByteArray(ar.source) : QByteArray();
        frame.shortSource = QByteArray(ar.short_src);
        frame.name = ar.name ? QByteArray(ar.name) : QByteArray();
        frame.chunk = std::strcmp(ar.what, "main") == 0;
        frame.cFunction = ar.what[0] == 'C';
        frame.lineDefined = ar.linedefined;
        frame.line = ar.currentline;
        g_sampler.stack.push_back(std::move(frame));
    }
}

void takeSample(lua_State* L, int fromLevel, int weight)
{
    g_sampler.stack.clear();
    addFrames(L, fromLevel);
    // A coroutine's stack goes on in the thread that resumed it, which holds
    // the coroutine's time in its total.
    for (lua_State* resumer = ResumerOf(L); resumer; resumer = ResumerOf(resumer))
        addFrames(resumer, 0);
    g_sampler.samples->addSample(g_sampler.stack, weight);
}

bool returnOfC(lua_State* L, lua_Debug* ar)
{
    return (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) && lua_getinfo(L, "S", ar) && ar->what[0] == 'C';
}

void sampleHook(lua_State* L, lua_Debug* ar)
{
    if (!g_sampler.samples || g_sampler.paused)
        return;
    // The costly clock is read at most some times a millisecond (the steps
    // of a script's own count come far more often).
    const long long now = wallNanoseconds();
    if (now - g_sampler.cpuReadAt < kCpuReadNanoseconds)
        return;
    g_sampler.cpuReadAt = now;
    const long long cpu = threadCpuNanoseconds();
    if (CurrentScriptOrigin() == ScriptOrigin::ConsoleLine) {
        // A console line typed while a profiled call is paused: its time is
        // not the profiled script's.
        g_sampler.sampledUpTo = cpu;
        return;
    }
    const long long due = cpu - g_sampler.sampledUpTo;
    if (due < ScriptSampler::kSampleNanoseconds)
        return;
    // A long C function shows as the samples of all its milliseconds.
    const long long weight = due / ScriptSampler::kSampleNanoseconds;
    g_sampler.sampledUpTo += weight * ScriptSampler::kSampleNanoseconds;
    // A C function that returns: its time is the line's that called it.
    takeSample(L, returnOfC(L, ar) ? 1 : 0, static_cast<int>(weight));
}

void startClocks(long long carried)
{
    // As if the clock had been read when the carried time began.
    g_sampler.cpuReadAt = wallNanoseconds() - carried;
    g_sampler.sampledUpTo = threadCpuNanoseconds() - carried;
}

} // namespace

namespace ScriptSampler {

void Start(lua_State* L, ProfileSamples* samples)
{
    if (!L || !samples)
        return;
    g_sampler.samples = samples;
    g_sampler.paused = false;
    startClocks(0);
    SetScriptSampleHook(sampleHook);
    RunningScriptWatchdog().setSampling(true, std::chrono::nanoseconds(kArmNanoseconds));
}

void Stop(lua_State*)
{
    if (!g_sampler.samples)
        return;
    g_sampler.samples = nullptr;
    g_sampler.paused = false;
    RunningScriptWatchdog().setSampling(false, {});
    SetScriptSampleHook(nullptr);
}

bool Running() { return g_sampler.samples != nullptr; }

bool Pause()
{
    if (!g_sampler.samples || g_sampler.paused)
        return false;
    g_sampler.paused = true;
    // Calls shorter than a sample add up to one. What ran after the last
    // sample is in no stack that can still be seen: more than a sample of
    // it is dropped rather than put on the next call's.
    const long long due = threadCpuNanoseconds() - g_sampler.sampledUpTo;
    g_sampler.carried = std::clamp(due, 0LL, kSampleNanoseconds - 1);
    return true;
}

void Resume(lua_State*)
{
    if (!g_sampler.samples || !g_sampler.paused)
        return;
    g_sampler.paused = false;
    startClocks(g_sampler.carried);
    RunningScriptWatchdog().setSampleLead(std::chrono::nanoseconds(g_sampler.carried));
}

} // namespace ScriptSampler
