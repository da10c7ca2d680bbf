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

// Whether the line hook must be on while the frame at level runs (ar
// describes it, from lua_getstack or the hook). Where it may count to its
// breakpoints instead, arrival (when given) takes its plan: at its call, or
// at a return to it, where it is known where it stands.
static bool wantLines(lua_State* L, int level, lua_Debug& ar, const ArrivalPoint** arrival = nullptr)
{
    if (!editorText())
        return false;
    const ThreadHooks& hooks = hooksOf(L);
    const FunctionLines& known = linesOf(L, ar, hooks);
    if (known.holds != 0) {
        // Counted only while nothing steps and no count of the script's runs.
        if (known.holds < 0 || known.arrival.at < 0 || stepping() || (hooks.script.mask & LUA_MASKCOUNT)
            || ar.i_ci == 0 || !arrival)
            return known.holds > 0;
        *arrival = &known.arrival;
        return false;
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
    const bool arrival = hooks.arrivalFrame != 0 && (mask & LUA_MASKCOUNT);
    const int count = hooks.arrivalFrame != 0 ? hooks.arrivalCount : hooks.script.count;
    RunningScriptWatchdog().layerSetsHook(
        L, [L, mask, count] { lua_sethook(L, debugHook, mask, count); }, arrival);
}

// The running frame (frame, running closure) counts count instructions to
// its next event (0: none, a call comes first; -1: it needs no look any
// more), with no line hook; the rest of the hooks stay.
static void countToArrival(lua_State* L, ThreadHooks& hooks, int frame, const void* closure, int count)
{
    if (count < 0) {
        frame = 0;
        count = 0;
    }
    if (frame != hooks.arrivalFrame || closure != hooks.arrivalClosure)
        hooks.gateAt = -1;
    hooks.arrivalFrame = frame;
    hooks.arrivalClosure = closure;
    hooks.arrivalCount = count;
    hooks.lines = false;
    hooks.idle = 0;
    // A line hook of the script's stays; the call hook must be on, to stop
    // the count at the frame's calls.
    const int mask = ((hooks.mask < 0 ? 0 : hooks.mask) & ~(LUA_MASKLINE | LUA_MASKCOUNT)) | kOwnMask
        | hooks.script.mask;
    install(L, hooks, count > 0 ? mask | LUA_MASKCOUNT : mask);
}

// The count for the next event of the running frame, which stands at the
// instruction at index, before it runs.
static int countAt(lua_State* L, const ArrivalPoint& arrival, int index)
{
    const ArrivalStep& step = arrival.step[index];
    return step.loopTest ? CountAfterLoopTest(L, arrival, index, step.count) : step.count;
}

// The count the frame at frame (running closure) sets for its next event
// at the instruction at index, whose step says count; a gate there is
// kept, for the instruction run next.
static void countOnAt(lua_State* L, ThreadHooks& hooks, int frame, const void* closure, const ArrivalStep& step,
                      int index, int count)
{
    countToArrival(L, hooks, frame, closure, count);
    if (step.gateLine && hooks.arrivalFrame) {
        hooks.gateAt = index;
        hooks.gateLine = step.gateLine;
    }
}

// Whether the call event's caller runs the counting frame's function. Its
// number is not compared: a tail call's event numbers the callee's frame
// one above the frame it then takes the place of, so the number kept for a
// tail-called function is one too high.
static bool callsFromCounting(lua_State* L, const lua_Debug& ar, const ThreadHooks& hooks)
{
    return ar.i_ci >= 2 && FunctionInRecord(L, ar.i_ci - 1) == hooks.arrivalClosure;
}

// A call event while the running frame counts: a call it made stops its
// count, since the callee's instructions are not its own, and the call's
// return counts on (true). Any other (a tail call took its place, or an
// error left it) ends it.
static bool leaveCount(lua_State* L, const lua_Debug& ar, ThreadHooks& hooks)
{
    const bool below = callsFromCounting(L, ar, hooks);
    hooks.arrivalFrame = 0;
    hooks.gateAt = -1;
    return below;
}

// Setting a hook restarts its count: under a count hook of the script's,
// the mask stays as it was first set, with every event the debugger may
// want, and the events it does not want are passed over here. Any count
// to a breakpoint ends.
void followLines(lua_State* L, ThreadHooks& hooks, bool lines)
{
    hooks.arrivalFrame = 0;
    hooks.gateAt = -1;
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

// The running frame counts to its breakpoints from the instruction it
// stands at (it runs once the hook returns), where it has a plan.
static bool countOnFromHere(lua_State* L, ThreadHooks& hooks)
{
    lua_Debug ar;
    const ArrivalPoint* arrival = nullptr;
    if (hooks.everyLine || !lua_getstack(L, 0, &ar) || wantLines(L, 0, ar, &arrival) || !arrival)
        return false;
    const int index = StandsAt(L, *arrival);
    if (index < 0)
        return false;
    const int count = countAt(L, *arrival, index);
    countOnAt(L, hooks, ar.i_ci, FunctionInRecord(L, ar.i_ci), arrival->step[index], index, count);
    return true;
}

// Pauses with the frame at level of L on line; then follows what the user
// chose. running is the thread that runs (L unless L is a coroutine that
// failed).
void pauseAt(lua_State* L, int level, int line, const QByteArray& reason, lua_State* running)
{
    if (!running)
        running = L;
    g_debug.step.forget();
    ++g_debug.pauses;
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
    // The paused frame goes on: counting to its breakpoints from where it
    // stands, or its line hook as the step or the breakpoints now need.
    ThreadHooks& hooks = hooksOf(L);
    if (level != 0 || !countOnFromHere(L, hooks))
        followLines(L, hooks, frameWantsLines(L, level));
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
    const ArrivalPoint* arrival = nullptr;
    const bool lines = wantLines(L, 1, caller, &arrival);
    const bool counting = hooks.arrivalFrame != 0;
    if (hooks.linesBelow > 0 && (lines != hooks.lines || (arrival != nullptr) != counting))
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
    if (arrival) {
        // It goes on after the instruction that made the call.
        const int index = RunsAt(*arrival, FrameInstruction(L, caller.i_ci));
        if (index >= 0) {
            const ArrivalStep& step = arrival->step[index];
            countOnAt(L, hooks, caller.i_ci, FunctionInRecord(L, caller.i_ci), step, index, step.afterReturn);
        } else {
            followLines(L, hooks, true);
        }
        return;
    }
    if (lines != hooks.lines || lines || counting)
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
    // A frame that counts and calls (which stops its count until the call
    // returns), or that counted and has gone.
    const bool fromCounted = hooks.arrivalFrame && callsFromCounting(L, ar, hooks);
    if (hooks.arrivalFrame && !fromCounted && ar.i_ci <= hooks.arrivalFrame && !(hooks.mask & LUA_MASKCOUNT))
        hooks.arrivalFrame = 0;
    if (hooks.everyLine || hooks.lines || (hooks.arrivalFrame && !fromCounted) || hooks.mask < 0 || stepping()
        || g_debug.pausing || !g_debug.handler || g_debug.lines.empty() || hooks.windowEvents + 1 >= kWindowCalls
        || hooks.idle + 1 == kIdleEvents)
        return false;
    const FunctionLines* known = editorText() ? &linesOf(L, ar, hooks) : nullptr;
    if (known && known->holds > 0
        && (known->arrival.at < 0 || (hooks.script.mask & LUA_MASKCOUNT) || ar.i_ci == 0))
        return false;
    if (fromCounted) {
        if (!known || known->holds != 0)
            return false;
        // Into a function with no breakpoint: its return counts on.
        ++hooks.windowEvents;
        hooks.arrivalFrame = 0;
        hooks.gateAt = -1;
        ++hooks.linesBelow;
        const int mask = (hooks.mask & ~LUA_MASKCOUNT) | LUA_MASKRET;
        if (mask != hooks.mask)
            install(L, hooks, mask);
        return true;
    }
    ++hooks.windowEvents;
    if (hooks.idle < kIdleEvents)
        ++hooks.idle;
    if (known && known->holds > 0)
        countToArrival(L, hooks, ar.i_ci, FunctionInRecord(L, ar.i_ci), known->arrival.firstCount);
    return true;
}

// A line of the editor's text begun, which may hold a breakpoint, or where
// a step may stop.
static void onTextLine(lua_State* L, lua_Debug* ar, ThreadHooks& hooks, int line, bool breakpoint)
{
    QByteArray reason;
    // A log message prints even where a step stops.
    bool stop = breakpoint && g_debug.rules.stops(L, ar, line, &reason, hooks.cached);
    stop = (stepping() && g_debug.step.stopsOnLine(L, line)) || stop;
    if (stop)
        pauseAt(L, 0, line, reason);
}

// A line that may hold a breakpoint, or where a step may stop.
static void onLine(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const int line = ar->currentline;
    const bool breakpoint = hasBreakpoint(line);
    if ((!breakpoint && !stepping()) || !editorText())
        return;
    onTextLine(L, ar, hooks, line, breakpoint);
}

// A count of the debugger's ran out: the running frame has begun a
// breakpoint's line, or stands before one (the way taken was longer, a wake
// of the watch came first, or a count left by a callee that returned), and
// counts on from where it stands; or it has no plan (an error left the
// counting frame) and the hooks follow it.
static void onCount(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    const int frame = ar->i_ci;
    const void* closure = frame != 0 && hooks.cached ? FunctionInRecord(L, frame) : nullptr;
    // A frame counting already passed the checks below when it began, and
    // anything that would undo them has ended its count.
    const bool wasCounting = frame == hooks.arrivalFrame && closure == hooks.arrivalClosure;
    const ArrivalPoint* arrival = closure && !g_debug.pausing && g_debug.handler && !hooks.everyLine
            && (wasCounting || (!stepping() && !(hooks.script.mask & LUA_MASKCOUNT) && editorText()))
        ? KeptArrival(closure, g_debug.generation)
        : nullptr;
    const int index = arrival ? StandsAt(L, *arrival) : -1;
    if (index < 0) {
        // A frame with no plan here: one with none at all, or whose plan a
        // count it never set finds gone. The line hook looks from the next
        // instruction on.
        followLines(L, hooks, g_debug.pausing ? hooks.lines : frameWantsLines(L, 0));
        return;
    }
    const ArrivalStep step = arrival->step[index];
    // A mixed instruction begins its line where its gate has just run and
    // the way from it begins the line.
    const bool fromGate = wasCounting && hooks.gateAt >= 0
        && (hooks.gateLine != step.line || index <= hooks.gateAt);
    hooks.gateAt = -1;
    if (step.line && (!step.mixed || fromGate)) {
        const unsigned pauses = g_debug.pauses;
        ar->currentline = step.line;
        onTextLine(L, ar, hooks, step.line, true); // a plan is only of the editor's text
        if (g_debug.pauses != pauses)
            return; // the pause set the hooks afresh
    }
    const int count = countAt(L, *arrival, index);
    // The interpreter set the count again as it fired.
    if (count > 0 && wasCounting && !step.gateLine && count == hooks.arrivalCount && lua_gethookcount(L) == count
        && lua_gethookmask(L) == hooks.mask && lua_gethook(L) == debugHook)
        return;
    countOnAt(L, hooks, frame, closure, step, index, count);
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
            const bool counted = hooks.arrivalFrame != 0;
            const bool fromCounted = counted && leaveCount(L, *ar, hooks);
            if (hooks.everyLine)
                break; // the script's own call hook
            const ArrivalPoint* arrival = nullptr;
            const bool lines = wantLines(L, 0, *ar, &arrival);
            const int firstCount = arrival ? arrival->firstCount : 0;
            countCall(L, hooks, lines);
            if (hooks.everyLine)
                break;
            if (lines != hooks.lines || counted || hooks.mask < 0) {
                // The caller's hooks differ: its return must turn them back.
                if (hooks.mask >= 0 && (lines != hooks.lines || fromCounted))
                    ++hooks.linesBelow;
                followLines(L, hooks, lines);
            } else if (!lines) {
                idleEvent(L, hooks);
            }
            if (arrival)
                countToArrival(L, hooks, ar->i_ci, FunctionInRecord(L, ar->i_ci), firstCount);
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
