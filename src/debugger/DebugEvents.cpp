// The debugger hook's events: how its hooks are shaped on each thread, and
// the lines, calls and returns that pause.

#include "debugger/DebugState.h"

#include "debugger/ArrivalPlan.h"
#include "debugger/ClosureLines.h"
#include "debugger/FrameInspector.h"
#include "debugger/FrameRecord.h"
#include "host/HookMask.h"
#include "host/ScriptCall.h"
#include "host/ScriptMemory.h"
#include "host/ScriptState.h"

#include <climits>
#include <cstring>

namespace DebugHookState {

DebugState g_debug;

static void blockFreed(void* block)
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

ThreadHooks& lookUpHooks(lua_State* L)
{
    g_debug.lastHooks = &g_debug.threads[L];
    g_debug.lastThread = L;
    return *g_debug.lastHooks;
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

// Whether a line lies in the lines of the function described (after "S").
static bool holdsLineIn(const lua_Debug& ar, int from, int to)
{
    const bool chunk = std::strcmp(ar.what, "main") == 0;
    return to >= (chunk ? 1 : ar.linedefined) && from <= (chunk ? INT_MAX : ar.lastlinedefined);
}

static inline const FunctionLines& linesOf(lua_State* L, lua_Debug& ar, const ThreadHooks& hooks)
{
    return KnownFunctionLines(L, ar, g_debug.lines, g_debug.atLine, g_debug.generation, hooks.cached);
}

// Whether a frame with a plan has come to its breakpoint's instruction at,
// or past it: its lines need no look any more.
static bool arrived(lua_State* L, const lua_Debug& ar, int at)
{
    const void* closure = FunctionInRecord(L, ar.i_ci);
    return InstructionIndex(closure, FrameInstruction(L, ar.i_ci)) - 1 >= at;
}

// Whether the line hook must be on while the frame at level runs (ar
// describes it, from lua_getstack or the hook). At its call, arrival (when
// given) takes the instruction it may count to instead.
static bool wantLines(lua_State* L, int level, lua_Debug& ar, ArrivalPoint* arrival = nullptr)
{
    if (!editorText())
        return false;
    const ThreadHooks& hooks = hooksOf(L);
    const FunctionLines& known = linesOf(L, ar, hooks);
    if (known.holds != 0) {
        // Counted only while nothing steps and no count of the script's runs.
        if (known.holds < 0 || known.arrival.at < 0 || stepping() || (hooks.script.mask & LUA_MASKCOUNT)
            || ar.i_ci == 0)
            return known.holds > 0;
        if (arrival) {
            *arrival = known.arrival;
            return false;
        }
        return !arrived(L, ar, known.arrival.at);
    }
    if (!stepping())
        return false;
    if (g_debug.step.kind() == ResumeKind::RunTo)
        return lua_getinfo(L, "S", &ar) && holdsLineIn(ar, g_debug.step.line(), g_debug.step.line());
    return g_debug.step.stopsIn(L, level);
}

[[gnu::always_inline]] static inline void install(lua_State* L, ThreadHooks& hooks, int mask)
{
    hooks.mask = mask;
    const bool arrival = hooks.arrivalFrame != 0;
    const int count = arrival ? hooks.arrivalCount : hooks.script.count;
    RunningScriptWatchdog().layerSetsHook(
        L, [L, mask, count] { lua_sethook(L, debugHook, mask, count); }, arrival);
}

// The frame just called counts count instructions to its breakpoint at
// instruction at, with no line hook; the rest of the hooks stay.
static void countToArrival(lua_State* L, ThreadHooks& hooks, const lua_Debug& ar, const ArrivalPoint& arrival,
                           int count)
{
    hooks.arrivalFrame = ar.i_ci;
    hooks.arrivalClosure = FunctionInRecord(L, ar.i_ci);
    hooks.arrival = arrival;
    hooks.arrivalCount = count;
    hooks.idle = 0;
    install(L, hooks, (hooks.mask & ~LUA_MASKLINE) | LUA_MASKCOUNT);
}

// The count comes off, with the hooks as they were at the call.
static void endCount(lua_State* L, ThreadHooks& hooks)
{
    hooks.arrivalFrame = 0;
    hooks.lines = false;
    install(L, hooks, hooks.mask & ~LUA_MASKCOUNT);
}

// A call before the counted frame came to its breakpoint (a metamethod's):
// that frame looks at its lines from the call's return on.
[[gnu::noinline, gnu::cold]] static void leaveArrival(lua_State* L, const lua_Debug& ar, ThreadHooks& hooks)
{
    const bool below = ar.i_ci == hooks.arrivalFrame + 1
        && FunctionInRecord(L, hooks.arrivalFrame) == hooks.arrivalClosure;
    hooks.arrivalFrame = 0;
    if (!below)
        return;
    // Its line hook goes on now, so that a callee which wants its lines
    // too finds it on.
    hooks.lines = true;
    install(L, hooks, (hooks.mask & ~LUA_MASKCOUNT) | LUA_MASKLINE);
}

// Setting a hook restarts its count: under a count hook of the script's,
// the mask stays as it was first set, with every event the debugger may
// want, and the events it does not want are passed over here. Any count
// to a breakpoint ends.
void followLines(lua_State* L, ThreadHooks& hooks, bool lines)
{
    hooks.arrivalFrame = 0;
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

static void startWindow(ThreadHooks& hooks)
{
    hooks.windowEvents = 0;
    hooks.windowHolding = 0;
    hooks.samples = 0;
}

// Gated, a call: many entering functions with breakpoints, or leaving
// them (the line hook off at the call and on again at its return, two hooks
// set and a return event per call), turn to every line.
static void countCall(lua_State* L, ThreadHooks& hooks, bool lines)
{
    hooks.windowHolding += lines || hooks.lines;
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
static void sampleLine(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    if (++hooks.windowEvents < kSampleEvery)
        return;
    hooks.windowEvents = 0;
    hooks.windowHolding += linesOf(L, *ar, hooks).holds > 0;
    if (++hooks.samples < kSamples)
        return;
    if (hooks.windowHolding * kQuietShare < kSamples) {
        leaveEveryLine(hooks);
        followLines(L, hooks, wantLines(L, 0, *ar));
    }
    startWindow(hooks);
}

// An event in which no frame wanted its lines.
static void idleEvent(lua_State* L, ThreadHooks& hooks)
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
    RunningScriptWatchdog().scriptSetsHook(
        L, [L, script] { lua_sethook(L, script.hook, script.mask, script.count); },
        ScriptWatchdog::Setter::Layer);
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

static bool hasBreakpoint(int line)
{
    return line > 0 && static_cast<std::size_t>(line) < g_debug.atLine.size() && g_debug.atLine[line];
}

// Pauses with the frame at level of L on line; then follows what the user
// chose. running is the thread that runs (L unless L is a coroutine that
// failed).
void pauseAt(lua_State* L, int level, int line, const QByteArray& reason, lua_State* running)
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

static void onReturn(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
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


// Gated, a call into a function that holds no breakpoint, or that counts
// to its breakpoint, while nothing steps: by far the most common events,
// so they take the shortest way, to the same end as the full one. The end
// of a window or of the idle events takes the full one.
static bool quietCall(lua_State* L, lua_Debug& ar, ThreadHooks& hooks)
{
    if (hooks.everyLine || hooks.lines || hooks.arrivalFrame || hooks.mask < 0 || stepping() || g_debug.pausing
        || !g_debug.handler || g_debug.lines.empty() || hooks.windowEvents + 1 >= kWindowCalls
        || hooks.idle + 1 == kIdleEvents)
        return false;
    const FunctionLines* known = editorText() ? &linesOf(L, ar, hooks) : nullptr;
    if (known && known->holds > 0
        && (known->arrival.at < 0 || (hooks.script.mask & LUA_MASKCOUNT) || ar.i_ci == 0))
        return false;
    ++hooks.windowEvents;
    if (hooks.idle < kIdleEvents)
        ++hooks.idle;
    if (known && known->holds > 0)
        countToArrival(L, hooks, ar, known->arrival, known->arrival.firstCount);
    return true;
}

// A line that may hold a breakpoint, or where a step may stop.
static void onLine(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const int line = ar->currentline;
    const bool breakpoint = hasBreakpoint(line);
    if ((!breakpoint && !stepping()) || !editorText())
        return;
    QByteArray reason;
    // A log message prints even where a step stops.
    bool stop = breakpoint && g_debug.rules.stops(L, ar, line, &reason, hooks.cached);
    stop = (stepping() && g_debug.step.stopsOnLine(L, line)) || stop;
    if (stop)
        pauseAt(L, 0, line, reason);
}

// A count of the debugger's ran out: the counted frame has come to its
// breakpoint, or a wake of the watch came first (it stands before it), or
// the frame was left otherwise (an error) and the hooks follow the frame
// that runs now.
static void onCount(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const int frame = hooks.arrivalFrame;
    const ArrivalPoint& arrival = hooks.arrival; // kept while the count comes off
    const bool counted = frame != 0 && ar->i_ci == frame && FunctionInRecord(L, frame) == hooks.arrivalClosure
        && !g_debug.pausing && g_debug.handler;
    if (counted && RunningInstruction(L) == arrival.hookPc) {
        endCount(L, hooks);
        ar->currentline = arrival.line;
        onLine(L, ar, hooks);
        return;
    }
    const int standsAt = counted ? StandsAt(L, arrival) : -1;
    if (standsAt >= 0 && standsAt < arrival.at) {
        // Early, the way taken being longer (or a wake of the watch): on to
        // the next event, unless the frame returns here.
        const int count = CountOnFrom(arrival, standsAt);
        if (count > 0) {
            hooks.arrivalCount = count;
            install(L, hooks, hooks.mask);
        } else {
            endCount(L, hooks);
        }
        return;
    }
    followLines(L, hooks, g_debug.pausing ? hooks.lines : frameWantsLines(L, 0));
}

// Every event that the two quick ways below do not take.
[[gnu::noinline]] static void fullHook(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const ScriptHook script = hooks.script;
    if (!needed()) {
        // The breakpoints are gone: a coroutine drops the hook at its next event.
        uninstall(L);
    } else if (ar->event == LUA_HOOKCOUNT && !(script.mask & LUA_MASKCOUNT)) {
        onCount(L, ar, hooks);
        return; // the script asked for no count
    } else if (!g_debug.pausing && g_debug.handler) {
        switch (ar->event) {
        case LUA_HOOKCALL: {
            if (hooks.arrivalFrame)
                leaveArrival(L, *ar, hooks);
            if (hooks.everyLine)
                break; // the script's own call hook
            ArrivalPoint arrival;
            const bool lines = wantLines(L, 0, *ar, &arrival);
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
            if (arrival.at >= 0)
                countToArrival(L, hooks, *ar, arrival, arrival.firstCount);
            break;
        }
        case LUA_HOOKRET:
        case LUA_HOOKTAILRET:
            if (!hooks.everyLine)
                onReturn(L, ar, hooks);
            break;
        case LUA_HOOKLINE:
            if (hooks.everyLine) {
                sampleLine(L, ar, hooks);
            } else if (!hooks.lines) {
                idleEvent(L, hooks);
                break;
            }
            onLine(L, ar, hooks);
            break;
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
    } else if (ar->event == LUA_HOOKCOUNT && hooks.arrivalFrame && !(script.mask & LUA_MASKCOUNT) && needed()) {
        onCount(L, ar, hooks);
        return;
    }
    fullHook(L, ar, hooks);
}

} // namespace DebugHookState
