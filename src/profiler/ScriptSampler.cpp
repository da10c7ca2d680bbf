#include "profiler/ScriptSampler.h"

#include "host/HookMask.h"
#include "host/ScriptCall.h"
#include "host/ScriptCoroutines.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <utility>

namespace {

using ScriptHook = ScriptWatchdog::ScriptHook;

void samplerHook(lua_State* L, lua_Debug* ar);

class SamplerLayer : public ScriptHookLayer {
public:
    void scriptSetHook(lua_State* thread) override;
    ScriptHook scriptHookOf(lua_State* thread, const ScriptHook& installed) override;
};

// One GUI thread runs every call, so this is plain program state.
// A look that finds a long stretch of CPU time since the one before has
// seen a C function run long, whose time the next count look would put
// wherever it lands. Returns are then looked at too, for as long as C
// functions run long, so that their time goes to the line that called them.
// Looking at every return costs the script several times its speed, so it
// ends as soon as returns go by without a long C function among them: a
// stretch of plain Lua that only seemed long (a collection step, the page
// faults of fresh memory) costs some hundred returns.
constexpr long long kLongCallNanoseconds = 100000;
constexpr long long kReturnsWatchedNanoseconds = 20000000;
constexpr int kQuietReturns = 200;

struct ThreadHook {
    ScriptHook own;       // the script's hook on the thread
    bool returns = false; // whose returns are looked at
};

struct SamplerState {
    ProfileSamples* samples = nullptr;
    bool paused = false;
    long long carried = 0;      // CPU time of the last call not sampled yet, ns
    long long sampledUpTo = 0;  // thread CPU time, ns
    long long lookedAt = 0;     // the last look, wall clock, ns
    long long cpuReadAt = 0;    // wall clock at the last read of the CPU clock
    long long cpuRead = 0;      // what it read
    long long lastLongCall = 0; // wall clock
    int quietReturns = 0;       // looked at since the last long C function
    std::unordered_map<lua_State*, ThreadHook> threads;
    // Hook events come by the thousand from one thread at a time: its
    // record is kept at hand (the map's elements stay where they are).
    lua_State* lastThread = nullptr;
    ThreadHook* lastRecord = nullptr;
    ScriptHook inherited; // of the main thread, for coroutines made from it
    std::vector<ProfileFrame> stack;
    SamplerLayer layer;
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

ThreadHook* recordOf(lua_State* L)
{
    if (L == g_sampler.lastThread)
        return g_sampler.lastRecord;
    const auto it = g_sampler.threads.find(L);
    g_sampler.lastThread = L;
    g_sampler.lastRecord = it == g_sampler.threads.end() ? nullptr : &it->second;
    return g_sampler.lastRecord;
}

ThreadHook& recordFor(lua_State* L)
{
    ThreadHook& record = g_sampler.threads[L];
    g_sampler.lastThread = L;
    g_sampler.lastRecord = &record;
    return record;
}

void forget(lua_State* L)
{
    g_sampler.threads.erase(L);
    if (g_sampler.lastThread == L)
        g_sampler.lastRecord = nullptr;
}

void forgetAll()
{
    g_sampler.threads.clear();
    g_sampler.lastThread = nullptr;
    g_sampler.lastRecord = nullptr;
}

ScriptHook ownOf(lua_State* L)
{
    const ThreadHook* record = recordOf(L);
    return record ? record->own : g_sampler.inherited;
}

void setHook(lua_State* L, const ScriptHook& hook)
{
    RunningScriptWatchdog().scriptSetsHook(L, [L, hook] { lua_sethook(L, hook.hook, hook.mask, hook.count); });
    InnerScriptHookChanged(L);
}

// The script's own count is kept exact: the looks come with its events.
ScriptHook samplerHookOver(const ScriptHook& own, bool returns)
{
    const int count = (own.mask & LUA_MASKCOUNT) && own.count > 0 ? own.count : ScriptSampler::kCheckInstructions;
    return {samplerHook, own.mask | LUA_MASKCOUNT | (returns ? LUA_MASKRET : 0), count};
}

void install(lua_State* L, const ScriptHook& own, bool returns)
{
    ThreadHook& record = recordFor(L);
    record.own = own;
    record.returns = returns;
    setHook(L, samplerHookOver(own, returns));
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

void watchReturns(lua_State* L, bool on)
{
    const ThreadHook* record = recordOf(L);
    if ((record && record->returns) == on)
        return;
    install(L, ownOf(L), on);
}

// fromLevel: the frame the time is counted for (1: the caller of a C
// function that returns).
void look(lua_State* L, int fromLevel)
{
    if (g_sampler.paused)
        return;
    const long long now = wallNanoseconds();
    const long long previous = g_sampler.lookedAt;
    g_sampler.lookedAt = now;
    const bool gap = now - previous >= kLongCallNanoseconds;
    // The thread's CPU time cannot have passed a millisecond before the wall
    // clock has, so the costly clock is read about once a millisecond.
    if (gap || now - g_sampler.cpuReadAt >= ScriptSampler::kSampleNanoseconds) {
        const long long cpu = threadCpuNanoseconds();
        // The CPU time since the last look is at least that since the last
        // read less the wall time from that read to the last look. A gap
        // in which the thread did not run (another program had the core)
        // is no long C function.
        if (gap && (cpu - g_sampler.cpuRead) - (previous - g_sampler.cpuReadAt) >= kLongCallNanoseconds) {
            g_sampler.lastLongCall = now;
            g_sampler.quietReturns = 0;
        }
        g_sampler.cpuReadAt = now;
        g_sampler.cpuRead = cpu;
        const long long due = cpu - g_sampler.sampledUpTo;
        if (CurrentScriptOrigin() == ScriptOrigin::ConsoleLine) {
            // A console line typed while a profiled call is paused: its time
            // is not the profiled script's.
            g_sampler.sampledUpTo = cpu;
        } else if (due >= ScriptSampler::kSampleNanoseconds) {
            // A long C function shows as the samples of all its milliseconds.
            const long long weight = due / ScriptSampler::kSampleNanoseconds;
            g_sampler.sampledUpTo += weight * ScriptSampler::kSampleNanoseconds;
            takeSample(L, fromLevel, static_cast<int>(weight));
            // The sample's own time is no gap in the script.
            g_sampler.lookedAt = wallNanoseconds();
        }
    }
    if (fromLevel == 0)
        watchReturns(L, g_sampler.lastLongCall != 0 && now - g_sampler.lastLongCall < kReturnsWatchedNanoseconds
                            && g_sampler.quietReturns <= kQuietReturns);
}

bool returnOfC(lua_State* L, lua_Debug* ar)
{
    return (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) && lua_getinfo(L, "S", ar) && ar->what[0] == 'C';
}

void samplerHook(lua_State* L, lua_Debug* ar)
{
    const ScriptHook own = ownOf(L);
    if (!g_sampler.samples) {
        // Stopped meanwhile: a coroutine drops the hook at its next event.
        forget(L);
        setHook(L, own);
    } else if (ar->event == LUA_HOOKCOUNT) {
        look(L, 0);
    } else if (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) {
        if (returnOfC(L, ar))
            look(L, 1);
        if (++g_sampler.quietReturns > kQuietReturns)
            watchReturns(L, false);
    }
    if (own.hook && (own.mask & HookMaskOf(ar->event)))
        own.hook(L, ar);
}

void SamplerLayer::scriptSetHook(lua_State* thread)
{
    const ScriptHook set = RunningScriptWatchdog().scriptHookOf(thread);
    if (!g_sampler.samples) {
        forget(thread);
        return;
    }
    // The layer above is told after this one and wraps the sampler's hook.
    ThreadHook& record = recordFor(thread);
    record.own = set;
    const ScriptHook hook = samplerHookOver(set, record.returns);
    RunningScriptWatchdog().scriptSetsHook(thread, [thread, hook] { lua_sethook(thread, hook.hook, hook.mask, hook.count); });
}

ScriptHook SamplerLayer::scriptHookOf(lua_State* thread, const ScriptHook& installed)
{
    return installed.hook == samplerHook ? ownOf(thread) : installed;
}

} // namespace

namespace ScriptSampler {

namespace {

void startClocks(long long carried)
{
    g_sampler.lookedAt = wallNanoseconds();
    // As if the clock had been read when the carried time began, so that it
    // is read once the carried and the new time can make a sample.
    g_sampler.cpuReadAt = g_sampler.lookedAt - carried;
    g_sampler.cpuRead = threadCpuNanoseconds();
    g_sampler.sampledUpTo = g_sampler.cpuRead - carried;
    g_sampler.lastLongCall = 0;
    g_sampler.quietReturns = 0;
}

void installOnMainThread(lua_State* L)
{
    forgetAll();
    const ScriptHook own = OuterScriptHookOf(L);
    g_sampler.inherited = own;
    install(L, own, false);
}

} // namespace

void Start(lua_State* L, ProfileSamples* samples)
{
    if (!L || !samples)
        return;
    if (g_sampler.samples)
        Stop(L);
    g_sampler.samples = samples;
    g_sampler.paused = false;
    SetInnerScriptHookLayer(&g_sampler.layer);
    startClocks(0);
    installOnMainThread(L);
}

void Stop(lua_State* L)
{
    if (!g_sampler.samples)
        return;
    g_sampler.samples = nullptr;
    g_sampler.paused = false;
    if (L && OuterScriptHookOf(L).hook == samplerHook) {
        const ScriptHook own = ownOf(L);
        forget(L);
        setHook(L, own);
    }
}

bool Running() { return g_sampler.samples != nullptr; }

void Pause()
{
    if (!g_sampler.samples || g_sampler.paused)
        return;
    g_sampler.paused = true;
    // Calls shorter than a sample add up to one. What ran after the last
    // look is in no stack that can still be seen: more than a sample of it
    // (a long C function at the call's end) is dropped rather than put on
    // the next call's.
    const long long due = threadCpuNanoseconds() - g_sampler.sampledUpTo;
    g_sampler.carried = std::clamp(due, 0LL, kSampleNanoseconds - 1);
}

void Resume(lua_State* L)
{
    if (!g_sampler.samples || !g_sampler.paused || !L)
        return;
    g_sampler.paused = false;
    startClocks(g_sampler.carried);
    // A reset closed the state that had the hook; its threads are gone.
    if (OuterScriptHookOf(L).hook != samplerHook)
        installOnMainThread(L);
}

} // namespace ScriptSampler
