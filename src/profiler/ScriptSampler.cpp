#include "profiler/ScriptSampler.h"

#include "host/HookMask.h"
#include "host/ScriptCall.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <cstring>
#include <ctime>
#include <unordered_map>

namespace {

using ScriptHook = ScriptWatchdog::ScriptHook;

void samplerHook(lua_State* L, lua_Debug* ar);

class SamplerLayer : public ScriptHookLayer {
public:
    void scriptSetHook(lua_State* thread) override;
    ScriptHook scriptHookOf(lua_State* thread, const ScriptHook& installed) override;
};

// One GUI thread runs every call, so this is plain program state.
// A look that finds a long stretch of time since the one before has seen a
// C function run long, whose time the next count look would put wherever
// it lands. Returns are then looked at too, for as long as C functions run
// long, so that their time goes to the line that called them.
constexpr long long kLongCallNanoseconds = 100000;
constexpr long long kReturnsWatchedNanoseconds = 20000000;

struct SamplerState {
    ProfileData* data = nullptr;
    long long sampledUpTo = 0; // thread CPU time, ns
    long long lookedAt = 0;    // the last look, wall clock, ns
    long long cpuReadAt = 0;   // wall clock at the last read of the CPU clock
    long long lastLongCall = 0; // wall clock
    std::unordered_map<lua_State*, ScriptHook> own; // the script's hook by thread
    std::unordered_map<lua_State*, bool> returns;   // whose returns are looked at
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

ScriptHook ownOf(lua_State* L)
{
    const auto it = g_sampler.own.find(L);
    return it == g_sampler.own.end() ? g_sampler.inherited : it->second;
}

void setHook(lua_State* L, const ScriptHook& hook)
{
    RunningScriptWatchdog().scriptSetsHook(L, [L, hook] { lua_sethook(L, hook.hook, hook.mask, hook.count); });
    InnerScriptHookChanged(L);
}

// The script's own count is kept exact: the looks come with its events.
ScriptHook samplerHookOver(lua_State* L, const ScriptHook& own)
{
    const auto it = g_sampler.returns.find(L);
    const bool returns = it != g_sampler.returns.end() && it->second;
    const int count = (own.mask & LUA_MASKCOUNT) && own.count > 0 ? own.count : ScriptSampler::kCheckInstructions;
    return {samplerHook, own.mask | LUA_MASKCOUNT | (returns ? LUA_MASKRET : 0), count};
}

void install(lua_State* L, const ScriptHook& own)
{
    g_sampler.own[L] = own;
    setHook(L, samplerHookOver(L, own));
}

void takeSample(lua_State* L, int fromLevel, int weight)
{
    std::vector<ProfileFrame>& stack = g_sampler.stack;
    stack.clear();
    lua_Debug ar;
    for (int level = fromLevel; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sln", &ar))
            break;
        ProfileFrame frame;
        frame.source = ar.source ? QByteArray(ar.source) : QByteArray();
        frame.shortSource = QByteArray(ar.short_src);
        frame.name = ar.name ? QByteArray(ar.name) : QByteArray();
        frame.chunk = std::strcmp(ar.what, "main") == 0;
        frame.cFunction = ar.what[0] == 'C';
        frame.lineDefined = ar.linedefined;
        frame.line = ar.currentline;
        stack.push_back(std::move(frame));
    }
    g_sampler.data->addSample(stack, weight);
}

void watchReturns(lua_State* L, bool on)
{
    bool& watched = g_sampler.returns[L];
    if (watched == on)
        return;
    watched = on;
    install(L, ownOf(L));
}

// fromLevel: the frame the time is counted for (1: the caller of a C
// function that returns).
void look(lua_State* L, int fromLevel)
{
    const long long now = wallNanoseconds();
    const bool longCall = now - g_sampler.lookedAt >= kLongCallNanoseconds;
    g_sampler.lookedAt = now;
    if (longCall)
        g_sampler.lastLongCall = now;
    // The thread's CPU time cannot have passed a millisecond before the wall
    // clock has, so the costly clock is read about once a millisecond.
    if (longCall || now - g_sampler.cpuReadAt >= ScriptSampler::kSampleNanoseconds) {
        g_sampler.cpuReadAt = now;
        const long long due = threadCpuNanoseconds() - g_sampler.sampledUpTo;
        if (due >= ScriptSampler::kSampleNanoseconds) {
            // A long C function shows as the samples of all its milliseconds.
            const long long weight = due / ScriptSampler::kSampleNanoseconds;
            g_sampler.sampledUpTo += weight * ScriptSampler::kSampleNanoseconds;
            takeSample(L, fromLevel, static_cast<int>(weight));
        }
    }
    if (fromLevel == 0)
        watchReturns(L, now - g_sampler.lastLongCall < kReturnsWatchedNanoseconds && g_sampler.lastLongCall != 0);
}

bool returnOfC(lua_State* L, lua_Debug* ar)
{
    return (ar->event == LUA_HOOKRET || ar->event == LUA_HOOKTAILRET) && lua_getinfo(L, "S", ar) && ar->what[0] == 'C';
}

void samplerHook(lua_State* L, lua_Debug* ar)
{
    const ScriptHook own = ownOf(L);
    if (!g_sampler.data) {
        // Stopped meanwhile: a coroutine drops the hook at its next event.
        g_sampler.own.erase(L);
        g_sampler.returns.erase(L);
        setHook(L, own);
    } else if (ar->event == LUA_HOOKCOUNT) {
        look(L, 0);
    } else if (returnOfC(L, ar)) {
        look(L, 1);
    }
    if (own.hook && (own.mask & HookMaskOf(ar->event)))
        own.hook(L, ar);
}

void SamplerLayer::scriptSetHook(lua_State* thread)
{
    const ScriptHook set = RunningScriptWatchdog().scriptHookOf(thread);
    if (!g_sampler.data) {
        g_sampler.own.erase(thread);
        return;
    }
    // The layer above is told after this one and wraps the sampler's hook.
    g_sampler.own[thread] = set;
    const ScriptHook hook = samplerHookOver(thread, set);
    RunningScriptWatchdog().scriptSetsHook(thread, [thread, hook] { lua_sethook(thread, hook.hook, hook.mask, hook.count); });
}

ScriptHook SamplerLayer::scriptHookOf(lua_State* thread, const ScriptHook& installed)
{
    return installed.hook == samplerHook ? ownOf(thread) : installed;
}

} // namespace

namespace ScriptSampler {

void Start(lua_State* L, ProfileData* data)
{
    if (!L || !data)
        return;
    if (g_sampler.data)
        Stop(L);
    g_sampler.own.clear();
    g_sampler.data = data;
    SetInnerScriptHookLayer(&g_sampler.layer);
    const ScriptHook own = OuterScriptHookOf(L);
    g_sampler.inherited = own;
    g_sampler.sampledUpTo = threadCpuNanoseconds();
    g_sampler.lookedAt = wallNanoseconds();
    g_sampler.cpuReadAt = g_sampler.lookedAt;
    g_sampler.lastLongCall = 0;
    g_sampler.returns.clear();
    install(L, own);
}

void Stop(lua_State* L)
{
    if (!g_sampler.data)
        return;
    g_sampler.data = nullptr;
    if (L && OuterScriptHookOf(L).hook == samplerHook) {
        const ScriptHook own = ownOf(L);
        g_sampler.own.erase(L);
        setHook(L, own);
    }
}

bool Running() { return g_sampler.data != nullptr; }

} // namespace ScriptSampler
