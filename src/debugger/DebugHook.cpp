#include "debugger/DebugHook.h"

#include "debugger/ClosureLines.h"
#include "debugger/FrameInspector.h"
#include "host/HookMask.h"
#include "host/ScriptCall.h"
#include "host/ScriptCoroutines.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptMemory.h"
#include "host/ScriptState.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

using ScriptHook = ScriptWatchdog::ScriptHook;

constexpr int kOwnMask = LUA_MASKCALL;

// Events a thread may see, in none of which a frame wants its lines, before
// the line and return hooks it no longer needs come off. Setting a hook
// costs more than many events: a loop that calls a function with a
// breakpoint keeps them on, one that left it long ago does not.
constexpr int kIdleEvents = 4096;

// The hooks take one of two shapes on a thread. Gated: a call and return
// hook turns the line hook on only in functions that can hold a
// breakpoint, so code elsewhere runs at its speed. Every line: the line
// hook alone, over the bitmap of lines; cheaper when most of the time is
// spent in such functions, since calls and returns then cost nothing.
// Calls of one window gated, of which this share entering such functions
// turns to every line (1 / kBusyShare); line events sampled every
// kSampleEvery, of which too few in such functions turn back.
constexpr int kWindowCalls = 4096;
constexpr int kBusyShare = 4;
constexpr int kSampleEvery = 64;
constexpr int kSamples = 64;
constexpr int kQuietShare = 8;

// What the hook knows of one thread: the hook the script set on it, which
// it calls in turn, and the mask it last installed (-1: none yet).
struct ThreadHooks {
    ScriptHook script;
    int mask = -1;
    // Whether the running frame has its lines looked at.
    bool lines = false;
    // Frames below whose line hook a call turned on or off: returns are
    // watched only while there are any, to turn it back.
    int linesBelow = 0;
    // The breakpoints its frames were looked at for; when they have changed
    // since, every return is watched, since a frame below may hold one now.
    int generation = -1;
    // Whether the answers by closure are kept for its state.
    bool cached = false;
    // Events since a frame last wanted its lines (kIdleEvents).
    int idle = 0;
    // Every line looked at, with no call and return hook (kWindowCalls).
    bool everyLine = false;
    int windowEvents = 0; // calls gated, line events every line
    int windowHolding = 0;
    int samples = 0;
};

void debugHook(lua_State* L, lua_Debug* ar);

class HookLayer : public ScriptHookLayer {
public:
    void scriptSetHook(lua_State* thread) override;
    ScriptHook scriptHookOf(lua_State* thread, const ScriptHook& installed) override;
    void threadCreated(lua_State* creator, lua_State* thread) override;
    void threadRuns(lua_State* thread) override;
};

// One GUI thread runs every call, so this is plain program state.
struct DebugState {
    PauseHandler* handler = nullptr;
    std::vector<int> lines;   // sorted
    std::vector<char> atLine; // by line: 1 where one is set
    int generation = 0;       // of the lines, counted up at each change
    std::unordered_map<lua_State*, ThreadHooks> threads;
    // The last thread looked up, as most events come from one thread.
    lua_State* lastThread = nullptr;
    ThreadHooks* lastHooks = nullptr;
    std::optional<ScriptOrigin> knownOrigin;
    bool knownIsEditorText = false;
    bool pausing = false;
    bool breakOnError = false;
    bool pausedInCall = false; // the outermost call has paused
    lua_State* pausedThread = nullptr;
    int selectedDepth = 0; // of the frame console lines run in
    StepTarget step;
    BreakpointRules rules;
    HookLayer layer;
    bool hearingFrees = false;
};

DebugState g_debug;

bool stepping() { return g_debug.step.active(); }

bool needed() { return !g_debug.lines.empty() || stepping(); }

void blockFreed(void* block)
{
    ClosureLinesBlockFreed(block);
    g_debug.rules.blockFreed(block);
}

// What is known by address (answers by closure, compiled conditions) is kept
// only while the allocator tells of every free, which it does only while the
// debugger has something to look at: with no breakpoint, frees cost nothing
// more. L is the live state, whose references go back.
void hearFrees(lua_State* L, bool on)
{
    if (on == g_debug.hearingFrees)
        return;
    g_debug.hearingFrees = on;
    ForgetClosureLines();
    if (!on)
        g_debug.rules.release(L);
    SetScriptFreeListener(on ? blockFreed : nullptr);
}

[[gnu::noinline]] ThreadHooks& lookUpHooks(lua_State* L)
{
    g_debug.lastHooks = &g_debug.threads[L];
    g_debug.lastThread = L;
    return *g_debug.lastHooks;
}

inline ThreadHooks& hooksOf(lua_State* L)
{
    return L == g_debug.lastThread ? *g_debug.lastHooks : lookUpHooks(L);
}

void forgetThread(lua_State* L)
{
    g_debug.threads.erase(L);
    if (L == g_debug.lastThread)
        g_debug.lastThread = nullptr;
}


bool editorText()
{
    const ScriptOrigin origin = CurrentScriptOrigin();
    if (g_debug.knownOrigin != origin) {
        g_debug.knownOrigin = origin;
        g_debug.knownIsEditorText = g_debug.handler && g_debug.handler->runsEditorText(origin);
    }
    return g_debug.knownIsEditorText;
}

bool isLua(const lua_Debug& ar) { return ar.what[0] != 'C'; }

// Whether a line lies in the lines of the function described (after "S").
bool holdsLineIn(const lua_Debug& ar, int from, int to)
{
    const bool chunk = std::strcmp(ar.what, "main") == 0;
    return to >= (chunk ? 1 : ar.linedefined) && from <= (chunk ? INT_MAX : ar.lastlinedefined);
}

// Whether the line hook must be on while the frame at level runs (ar
// describes it, from lua_getstack or the hook).
bool wantLines(lua_State* L, int level, lua_Debug& ar)
{
    if (!editorText())
        return false;
    const int holds = FunctionHoldsLine(L, ar, g_debug.lines, g_debug.generation, hooksOf(L).cached);
    if (holds != 0)
        return holds > 0;
    if (!stepping())
        return false;
    if (g_debug.step.kind() == ResumeKind::RunTo)
        return lua_getinfo(L, "S", &ar) && holdsLineIn(ar, g_debug.step.line(), g_debug.step.line());
    return g_debug.step.stopsIn(L, level);
}

void install(lua_State* L, ThreadHooks& hooks, int mask)
{
    hooks.mask = mask;
    const int count = hooks.script.count;
    RunningScriptWatchdog().scriptSetsHook(L, [L, mask, count] { lua_sethook(L, debugHook, mask, count); });
}

// Setting a hook restarts its count: under a count hook of the script's,
// the mask stays as it was first set, with every event the debugger may
// want, and the events it does not want are passed over here.
void followLines(lua_State* L, ThreadHooks& hooks, bool lines)
{
    hooks.lines = lines;
    if (lines)
        hooks.idle = 0;
    const bool counted = (hooks.script.mask & LUA_MASKCOUNT) != 0;
    if (hooks.everyLine && !stepping() && !counted) {
        const int mask = LUA_MASKLINE | hooks.script.mask;
        if (mask != hooks.mask)
            install(L, hooks, mask);
        return;
    }
    hooks.everyLine = false;
    const bool returns = counted || hooks.linesBelow > 0 || stepping() || hooks.generation != g_debug.generation;
    int mask = kOwnMask | (returns ? LUA_MASKRET : 0) | (lines || counted ? LUA_MASKLINE : 0) | hooks.script.mask;
    if (hooks.mask >= 0 && hooks.idle < kIdleEvents)
        mask |= hooks.mask & (LUA_MASKLINE | LUA_MASKRET);
    if (mask != hooks.mask)
        install(L, hooks, mask);
}

void startWindow(ThreadHooks& hooks)
{
    hooks.windowEvents = 0;
    hooks.windowHolding = 0;
    hooks.samples = 0;
}

// Gated, a call: many entering functions with breakpoints turn to every
// line.
void countCall(lua_State* L, ThreadHooks& hooks, bool lines)
{
    hooks.windowHolding += lines;
    if (++hooks.windowEvents < kWindowCalls)
        return;
    const bool busy = hooks.windowHolding * kBusyShare >= kWindowCalls;
    startWindow(hooks);
    if (busy && !stepping() && !(hooks.script.mask & LUA_MASKCOUNT)) {
        hooks.everyLine = true;
        followLines(L, hooks, true);
    }
}

// Gated again: the frames below were not looked at, so their returns are.
void leaveEveryLine(ThreadHooks& hooks)
{
    hooks.everyLine = false;
    hooks.generation = -1;
    hooks.linesBelow = 0;
    startWindow(hooks);
}

// Every line, a line event: a sample of where the time goes; too little of
// it in functions with breakpoints turns back to gated.
void sampleLine(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    if (++hooks.windowEvents < kSampleEvery)
        return;
    hooks.windowEvents = 0;
    hooks.windowHolding += FunctionHoldsLine(L, *ar, g_debug.lines, g_debug.generation, hooks.cached) > 0;
    if (++hooks.samples < kSamples)
        return;
    if (hooks.windowHolding * kQuietShare < kSamples) {
        leaveEveryLine(hooks);
        followLines(L, hooks, wantLines(L, 0, *ar));
    }
    startWindow(hooks);
}

// An event in which no frame wanted its lines.
void idleEvent(lua_State* L, ThreadHooks& hooks)
{
    // Counted up to the limit only, so that a long game never wraps it.
    if (hooks.idle < kIdleEvents && ++hooks.idle == kIdleEvents)
        followLines(L, hooks, hooks.lines);
}

bool frameWantsLines(lua_State* L, int level)
{
    lua_Debug ar;
    return lua_getstack(L, level, &ar) && wantLines(L, level, ar);
}

// The script's own hook back in place of this one.
void uninstall(lua_State* L)
{
    const auto it = g_debug.threads.find(L);
    const ScriptHook script = it == g_debug.threads.end() ? ScriptHook{} : it->second.script;
    forgetThread(L);
    RunningScriptWatchdog().scriptSetsHook(L, [L, script] { lua_sethook(L, script.hook, script.mask, script.count); });
}

// The thread has no hook of the debugger's yet: it gets one over the
// script's. Frames it has already were not looked at.
ThreadHooks& adopt(lua_State* L, bool hasFrames)
{
    ThreadHooks& hooks = hooksOf(L);
    hooks = {};
    hooks.script = RunningScriptWatchdog().scriptHookOf(L);
    hooks.generation = hasFrames ? -1 : g_debug.generation;
    hooks.cached = FreesAreHeard(L);
    return hooks;
}

bool hasBreakpoint(int line)
{
    return line > 0 && static_cast<std::size_t>(line) < g_debug.atLine.size() && g_debug.atLine[line];
}

// Pauses with the frame at level of L on line; then follows what the user
// chose. running is the thread that runs (L unless L is a coroutine that
// failed).
void pauseAt(lua_State* L, int level, int line, const QByteArray& reason = {}, lua_State* running = nullptr)
{
    if (!running)
        running = L;
    g_debug.step.forget();
    g_debug.pausing = true;
    g_debug.pausedInCall = true;
    ResumeAction action;
    {
        FrameInspector frames(L, editorText(), level);
        g_debug.pausedThread = L;
        g_debug.selectedDepth = FrameDepth(L, level);
        action = g_debug.handler->paused(line, reason, frames);
    }
    g_debug.pausedThread = nullptr;
    g_debug.pausing = false;
    // What the user did meanwhile may have changed what the text is.
    g_debug.knownOrigin.reset();
    if (action.kind == ResumeKind::Stop)
        AbortScriptCall(running, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
    if (running != L)
        return; // the failed coroutine runs no more
    if (action.kind != ResumeKind::Continue) {
        ThreadHooks& hooks = hooksOf(L);
        if (hooks.everyLine)
            leaveEveryLine(hooks); // a step follows calls and returns
        g_debug.step.start(L, action, level);
        hearFrees(L, true);
    }
    // The paused frame goes on: its line hook as the step or the
    // breakpoints now need.
    followLines(L, hooksOf(L), frameWantsLines(L, level));
}

void onReturn(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    // Level 0 still is the function that returns; its caller goes on, in
    // the middle of the line that made the call.
    lua_Debug caller;
    if (!lua_getstack(L, 1, &caller)) {
        followLines(L, hooks, false);
        return;
    }
    const bool lines = wantLines(L, 1, caller);
    if (hooks.linesBelow > 0 && lines != hooks.lines)
        --hooks.linesBelow;
    const ResumeKind kind = g_debug.step.kind();
    if (lines && (kind == ResumeKind::StepInto || kind == ResumeKind::StepOver || kind == ResumeKind::StepOut)
        && lua_getinfo(L, "S", ar) && isLua(*ar)) {
        // Into and out of the stepped function, the caller's line is shown
        // again; returns within the stepped line are not.
        if (g_debug.step.leavesStepped(L) && g_debug.step.stopsIn(L, 1) && lua_getinfo(L, "l", &caller)) {
            pauseAt(L, 1, caller.currentline);
            return;
        }
    }
    if (lines != hooks.lines || lines)
        followLines(L, hooks, lines);
    else
        idleEvent(L, hooks);
}


// Gated, a call into a function that holds no breakpoint while nothing
// steps: by far the most common event, so it takes the shortest way. The
// end of a window or of the idle events takes the full one.
bool quietCall(lua_State* L, lua_Debug& ar, ThreadHooks& hooks)
{
    if (hooks.everyLine || hooks.lines || hooks.mask < 0 || stepping() || g_debug.pausing || !g_debug.handler
        || g_debug.lines.empty() || hooks.windowEvents + 1 >= kWindowCalls || hooks.idle + 1 == kIdleEvents)
        return false;
    if (editorText() && FunctionHoldsLine(L, ar, g_debug.lines, g_debug.generation, hooks.cached) > 0)
        return false;
    ++hooks.windowEvents;
    if (hooks.idle < kIdleEvents)
        ++hooks.idle;
    return true;
}

// Every event that the two quick ways below do not take.
[[gnu::noinline]] void fullHook(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const ScriptHook script = hooks.script;
    if (!needed()) {
        // The breakpoints are gone: a coroutine drops the hook at its next event.
        uninstall(L);
    } else if (!g_debug.pausing && g_debug.handler) {
        switch (ar->event) {
        case LUA_HOOKCALL: {
            if (hooks.everyLine)
                break; // the script's own call hook
            const bool lines = wantLines(L, 0, *ar);
            countCall(L, hooks, lines);
            if (hooks.everyLine)
                break;
            if (lines != hooks.lines || hooks.mask < 0) {
                // The caller's line hook differs: its return must turn it back.
                if (hooks.mask >= 0)
                    ++hooks.linesBelow;
                followLines(L, hooks, lines);
            } else if (!lines) {
                idleEvent(L, hooks);
            }
            break;
        }
        case LUA_HOOKRET:
        case LUA_HOOKTAILRET:
            if (!hooks.everyLine)
                onReturn(L, ar, hooks);
            break;
        case LUA_HOOKLINE: {
            if (hooks.everyLine) {
                sampleLine(L, ar, hooks);
            } else if (!hooks.lines) {
                idleEvent(L, hooks);
                break;
            }
            const int line = ar->currentline;
            const bool breakpoint = hasBreakpoint(line);
            if ((!breakpoint && !stepping()) || !editorText())
                break;
            QByteArray reason;
            // A log message prints even where a step stops.
            bool stop = breakpoint && g_debug.rules.stops(L, ar, line, &reason, hooks.cached);
            stop = g_debug.step.stopsOnLine(L, line) || stop;
            if (stop)
                pauseAt(L, 0, line, reason);
            break;
        }
        default:
            break;
        }
    }
    if (script.hook && (script.mask & HookMaskOf(ar->event)))
        script.hook(L, ar);
}

// Kept small, since it runs at every event: most lines of every line (no
// breakpoint, no step, no sample due) and most calls end here.
void debugHook(lua_State* L, lua_Debug* ar)
{
    ThreadHooks& hooks = hooksOf(L);
    const ScriptHook& script = hooks.script;
    if (ar->event == LUA_HOOKLINE) {
        if (hooks.everyLine && !hasBreakpoint(ar->currentline) && !stepping() && !g_debug.lines.empty()
            && hooks.windowEvents + 1 < kSampleEvery) {
            ++hooks.windowEvents;
            if (script.hook && (script.mask & LUA_MASKLINE))
                script.hook(L, ar);
            return;
        }
    } else if (ar->event == LUA_HOOKCALL && quietCall(L, *ar, hooks)) {
        if (script.hook && (script.mask & LUA_MASKCALL))
            script.hook(L, ar);
        return;
    }
    fullHook(L, ar, hooks);
}

void HookLayer::scriptSetHook(lua_State* thread)
{
    const ScriptHook set = RunningScriptWatchdog().scriptHookOf(thread);
    if (!needed()) {
        forgetThread(thread);
        return;
    }
    ThreadHooks& hooks = hooksOf(thread);
    hooks.script = set.hook == debugHook ? ScriptHook{} : set;
    hooks.mask = -1;
    hooks.cached = FreesAreHeard(thread);
    followLines(thread, hooks, frameWantsLines(thread, 0));
}

ScriptHook HookLayer::scriptHookOf(lua_State* thread, const ScriptHook& installed)
{
    if (installed.hook != debugHook)
        return installed;
    const auto it = g_debug.threads.find(thread);
    return it == g_debug.threads.end() ? ScriptHook{} : it->second.script;
}

// The new coroutine copied its creator's hook, which may be this one over
// the script's: it wraps the same hook of the script's.
void HookLayer::threadCreated(lua_State* creator, lua_State* thread)
{
    const auto it = g_debug.threads.find(creator);
    if (it == g_debug.threads.end() || !DebugHookInstalled(thread)) {
        forgetThread(thread); // of a collected thread at the same address
        return;
    }
    ThreadHooks copy = it->second;
    copy.linesBelow = 0;
    copy.generation = g_debug.generation;
    hooksOf(thread) = copy;
}

// A coroutine made before any breakpoint was set, or that dropped the hook
// when they were gone, gets it before it runs again; one whose frames were
// looked at for other breakpoints, or that a step may go on in, watches its
// returns.
void HookLayer::threadRuns(lua_State* thread)
{
    if (!g_debug.handler || !needed())
        return;
    if (DebugHookInstalled(thread)) {
        // A step watches the returns of every thread it may go on in.
        ThreadHooks& hooks = hooksOf(thread);
        if (stepping() && hooks.everyLine)
            leaveEveryLine(hooks);
        if (hooks.generation != g_debug.generation || stepping())
            followLines(thread, hooks, hooks.lines);
        return;
    }
    lua_Debug ar;
    const bool hasFrames = lua_status(thread) == LUA_YIELD || lua_getstack(thread, 0, &ar);
    // A suspended one goes on at the return of its yield, which is watched.
    followLines(thread, adopt(thread, hasFrames), false);
}

// The message handler of the host's calls while break on error is on: the
// innermost Lua frame of the editor's text pauses; the error goes on as it
// came.
int pauseOnError(lua_State* L)
{
    if (g_debug.handler && !g_debug.pausing && editorText()) {
        // An error that coroutine.wrap passed on was raised in its coroutine,
        // which keeps its frames: the pause is there.
        lua_State* thread = L;
        int first = 1;
        lua_Debug ar;
        while (lua_getstack(thread, first, &ar) && lua_getinfo(thread, "f", &ar)) {
            lua_State* co = WrappedCoroutine(thread, -1);
            lua_pop(thread, 1);
            if (!co || co == thread)
                break;
            thread = co;
            first = 0;
        }
        for (int level = first; lua_getstack(thread, level, &ar); ++level) {
            if (!lua_getinfo(thread, "Sl", &ar) || !isLua(ar))
                continue;
            if (ar.currentline > 0) {
                const char* message = lua_tostring(L, 1);
                pauseAt(thread, level, ar.currentline, "Error: " + QByteArray(message ? message : "(not a text)"), L);
            }
            break;
        }
    }
    lua_settop(L, 1);
    return 1;
}

// The breakpoints as the text has them now; a state made since they were
// set gets the hook before its first call.
void callStarted(lua_State* L)
{
    // Errors unwind frames without their returns; a call starts afresh,
    // with no frame below it.
    if (const auto it = g_debug.threads.find(L); it != g_debug.threads.end()) {
        it->second.linesBelow = 0;
        it->second.generation = g_debug.generation;
    }
    if (g_debug.handler)
        g_debug.handler->followBreakpoints();
    if (!g_debug.lines.empty() && !DebugHookInstalled(L))
        SetBreakpointLines(L, g_debug.lines);
}

// A step that found no line ends with the call: the next event call does
// not pause for it. Breakpoints taken away while paused take the hook now.
void callEnded(lua_State* L)
{
    g_debug.step.forget();
    if (std::exchange(g_debug.pausedInCall, false) && g_debug.handler)
        g_debug.handler->pausedCallEnded();
    if (g_debug.lines.empty()) {
        if (DebugHookInstalled(L))
            uninstall(L);
        hearFrees(L, false);
    }
}

} // namespace

void SetPauseHandler(PauseHandler* handler)
{
    g_debug.handler = handler;
    g_debug.knownOrigin.reset();
    SetScriptHookLayer(handler ? &g_debug.layer : nullptr);
    SetHostCallListener(handler ? HostCallListener{callStarted, callEnded} : HostCallListener{});
    if (!handler) {
        SetBreakOnError(false);
        g_debug.lines.clear();
        g_debug.atLine.clear();
        g_debug.threads.clear();
        g_debug.lastThread = nullptr;
        g_debug.step.abandon();
        hearFrees(nullptr, false);
    }
}

void SetBreakpointLines(lua_State* L, std::vector<int> lines)
{
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // None before and none now: nothing to look at, at no cost.
    if (lines.empty() && g_debug.lines.empty() && g_debug.threads.empty())
        return;
    if (lines != g_debug.lines) {
        g_debug.lines = std::move(lines);
        ++g_debug.generation;
        g_debug.atLine.assign(g_debug.lines.empty() ? 0 : static_cast<std::size_t>(g_debug.lines.back()) + 1, 0);
        for (int line : g_debug.lines) {
            if (line > 0)
                g_debug.atLine[static_cast<std::size_t>(line)] = 1;
        }
    }
    if (!g_debug.lines.empty())
        hearFrees(L, true);
    if (!L)
        return;
    const bool installed = DebugHookInstalled(L);
    if (g_debug.lines.empty()) {
        // A paused call may still step; its end takes the hook off. A
        // coroutine drops it at its next event, with the script's in place.
        if (ScriptCallRunning())
            return;
        if (installed)
            uninstall(L);
        hearFrees(L, false);
        return;
    }
    ThreadHooks& hooks = installed ? hooksOf(L) : adopt(L, ScriptCallRunning());
    // While a call runs (a pause), its function may hold a new breakpoint.
    followLines(L, hooks, ScriptCallRunning() && frameWantsLines(L, 0));
}

void ForgetEditorTextOrigins() { g_debug.knownOrigin.reset(); }

bool DebugHookInstalled(lua_State* L) { return L && RunningScriptWatchdog().scriptHookOf(L).hook == debugHook; }

void SelectPausedFrame(int level)
{
    if (g_debug.pausedThread)
        g_debug.selectedDepth = FrameDepth(g_debug.pausedThread, level);
}

bool RunInPausedFrame(lua_State* L, const char* text, std::size_t length, CallOutcome* outcome)
{
    if (!g_debug.pausedThread || !L)
        return false;
    // On a thread of its own with no hook, so that the line's instructions
    // do not count towards the paused thread's hooks.
    lua_State* thread = PushHookFreeThread(L); // [thread]
    if (luaL_loadbuffer(thread, text, length, "line") != 0) {
        ReportScriptError(thread);
        lua_pop(L, 1);
        *outcome = CallOutcome::Failed;
        return true;
    }
    // The levels of the paused thread as they were when the pause began.
    PushFrameEnvironment(thread, g_debug.pausedThread, g_debug.selectedDepth); // [chunk env]
    lua_setfenv(thread, -2);                                                  // [chunk]
    *outcome = HostCall(thread, 0);
    lua_pop(L, 1);
    if (g_debug.handler && g_debug.pausedThread)
        g_debug.handler->pausedFrameChanged();
    return true;
}

void SetBreakpointRules(std::vector<BreakpointRule> rules) { g_debug.rules.set(std::move(rules)); }

void SetBreakOnError(bool on)
{
    g_debug.breakOnError = on;
    SetHostErrorHandler(on ? pauseOnError : nullptr);
}

bool BreakOnError() { return g_debug.breakOnError; }
