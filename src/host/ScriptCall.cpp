#include "host/ScriptCall.h"

#include "host/HeldInput.h"
#include "host/LongCallWatch.h"
#include "host/ScriptCallTraceback.h"
#include "host/ScriptMemory.h"
#include "host/ScriptState.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

struct PendingAbort {
    int depth = 0; // the call it ends; 0 when none is pending
    AbortReason reason = AbortReason::PlatformFailure;
    QByteArray message;
};

void scriptHook(lua_State* L, lua_Debug*);
ScriptCallMode currentMode();

// One GUI thread runs every call, so this is plain program state; only the
// watchdog runs on a thread of its own.
struct CallStack {
    std::vector<lua_State*> calls;
    PendingAbort abort;
    ScriptCallObserver* observer = nullptr;
    // Of the innermost call; a nested call restores the outer one's.
    ScriptCallMode mode = ScriptCallMode::Idle;
    HeldInput held{currentMode};
    LongCallWatch watch{held};
    std::optional<AbortReason> lastAbort;
    // Calls at this depth are timed afresh: 0, or the depth of a call that
    // waits for the user (a message box) while nested calls run.
    int timedDepth = 0;
    int pausedCalls = 0;
    HostCallListener listener;
    lua_CFunction errorHandler = nullptr;
    // Of the error that is unwinding to the innermost call's pcall.
    std::optional<ScriptTraceback> traceback;
    ScriptSampleHook sampleHook = nullptr;
    ScriptWatchdog watchdog{scriptHook};
};

// The registry key of each state's message handler, made once so that a
// call pushes it without allocating outside its protection.
const char kMessageHandlerKey = 0;

CallStack g_calls;

int depth() { return static_cast<int>(g_calls.calls.size()); }

ScriptCallMode currentMode() { return g_calls.mode; }

// Handles pending events from inside a running call; true when the user
// asked to stop it.
bool pumpEvents()
{
    const ScriptCallMode outer = std::exchange(g_calls.mode, ScriptCallMode::Long);
    const bool stop = g_calls.watch.pump(g_calls.observer);
    g_calls.mode = outer;
    return stop;
}

bool abortPendingHere() { return g_calls.abort.depth != 0 && g_calls.abort.depth == depth(); }

// As a memory error, which Lua raises without calling the message handler:
// a handler of xpcall that loops could not be stopped otherwise, since an
// error raised from a hook runs the handler with every hook off.
[[noreturn]] void raiseAbort(lua_State* L)
{
    // A finaliser run by the collector on the way can catch the failure in
    // a pcall of its own; then the next table fails.
    for (;;) {
        FailNextGrowth(L);
        lua_newtable(L);
        lua_pop(L, 1);
    }
}

// Handles the pending events when due; unwinds L when the user asked to stop.
void stopWhenAsked(lua_State* L)
{
    if (g_calls.mode == ScriptCallMode::Running && g_calls.watch.pumpDue() && pumpEvents())
        AbortScriptCall(L, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
}

void scriptHook(lua_State* L, lua_Debug* ar)
{
    // Raised at every instruction until the aborted call is off the stack,
    // so a script's pcall only delays it by one instruction.
    if (abortPendingHere())
        raiseAbort(L);
    bool sample = false;
    const lua_Hook own = g_calls.watchdog.hookEvent(L, ar, &sample);
    if (sample && g_calls.sampleHook && g_calls.mode == ScriptCallMode::Running)
        g_calls.sampleHook(L, ar);
    stopWhenAsked(L);
    if (own)
        own(L, ar);
}

// The message handler of every host call: runs only when an error that no
// pcall of the script catches is raised, where its frames still are.
int hostMessageHandler(lua_State* L)
{
    // Taken before the debugger may pause here: console lines run nested
    // calls meanwhile, which take and change the failed coroutines kept.
    std::optional<ScriptTraceback> traceback;
    try {
        traceback = CaptureTraceback(L, 1);
    } catch (const std::bad_alloc&) {
        // Out of memory: the red line goes without its traceback.
    }
    if (g_calls.errorHandler) {
        g_calls.errorHandler(L);
        lua_settop(L, 1);
    }
    g_calls.traceback = std::move(traceback);
    return 1;
}

// A C function kept in the registry under a key of its own, made once per
// state (under protection), so that a call pushes it without allocating.
struct KeptFunction {
    const void* key;
    lua_CFunction function;
};

int storeKeptFunction(lua_State* L)
{
    const auto* kept = static_cast<const KeptFunction*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<void*>(kept->key));
    lua_pushcfunction(L, kept->function);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// False, having pushed nothing, when there is no memory to make it.
bool pushKeptFunction(lua_State* L, KeptFunction kept)
{
    for (int tries = 0; tries < 2; ++tries) {
        lua_pushlightuserdata(L, const_cast<void*>(kept.key));
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_isfunction(L, -1))
            return true;
        lua_pop(L, 1);
        if (lua_cpcall(L, storeKeptFunction, &kept) != 0) {
            lua_pop(L, 1);
            return false;
        }
    }
    return false;
}

bool pushMessageHandler(lua_State* L) { return pushKeptFunction(L, {&kMessageHandlerKey, hostMessageHandler}); }

template <class Call>
CallOutcome runHostCall(lua_State* L, Call call)
{
    const bool outermost = depth() == 0;
    if (outermost && g_calls.listener.started)
        g_calls.listener.started(L);
    const bool timed = depth() == g_calls.timedDepth;
    if (timed) {
        g_calls.watch.callStarted();
        g_calls.watchdog.callStarted(LongCallWatch::kThreshold, LongCallWatch::kPumpInterval);
    }
    g_calls.calls.push_back(L);
    const ScriptCallMode outer = std::exchange(g_calls.mode, ScriptCallMode::Running);
    g_calls.watchdog.enterThread(L);
    g_calls.lastAbort.reset();
    const int status = call(); // [error] on failure
    std::optional<ScriptTraceback> traceback = std::exchange(g_calls.traceback, {});
    const bool aborted = abortPendingHere();
    g_calls.watchdog.leaveThread(L);
    g_calls.calls.pop_back();
    g_calls.mode = outer;
    if (outermost && g_calls.listener.ended)
        g_calls.listener.ended(L);
    PendingAbort abort;
    if (aborted) {
        if (status != 0)
            lua_pop(L, 1);
        abort = std::exchange(g_calls.abort, {});
    }
    if (timed) {
        g_calls.watchdog.callEnded();
        g_calls.watch.callEnded(g_calls.observer);
    }
    if (aborted) {
        // Its error box takes input; what was held waits until it closes.
        g_calls.held.waitStarted();
        if (g_calls.observer)
            g_calls.observer->scriptCallAborted(abort.reason, abort.message);
        g_calls.held.waitEnded();
        // After the observer, whose error box may run calls of its own.
        g_calls.lastAbort = abort.reason;
        return CallOutcome::Aborted;
    }
    if (status != 0) {
        const ReportedTracebackScope reported(traceback ? &*traceback : nullptr);
        ReportScriptError(L);
        return CallOutcome::Failed;
    }
    return CallOutcome::Ok;
}

} // namespace

void SetScriptCallObserver(ScriptCallObserver* observer) { g_calls.observer = observer; }

void SetHostCallListener(HostCallListener listener) { g_calls.listener = listener; }

void SetHostErrorHandler(lua_CFunction handler) { g_calls.errorHandler = handler; }

void SetScriptSampleHook(ScriptSampleHook hook) { g_calls.sampleHook = hook; }

bool ScriptCallRunning() { return !g_calls.calls.empty(); }

ScriptWatchdog& RunningScriptWatchdog() { return g_calls.watchdog; }

ScriptCallMode CurrentScriptCallMode() { return g_calls.mode; }

bool ScriptEventsHeldBack() { return g_calls.held.holding(); }

std::optional<AbortReason> LastAbortReason() { return g_calls.lastAbort; }

CallOutcome HostCall(lua_State* L, int nargs)
{
    return runHostCall(L, [&] {
        if (!pushMessageHandler(L))
            return lua_pcall(L, nargs, 0, 0);
        const int base = lua_gettop(L) - nargs - 1; // the function
        lua_insert(L, base);
        const int status = lua_pcall(L, nargs, 0, base);
        lua_remove(L, base);
        return status;
    });
}

CallOutcome HostCall(lua_State* L, int (*function)(lua_State*), void* ud)
{
    return runHostCall(L, [&] {
        // As lua_cpcall calls it, with the message handler, and with no
        // closure made at each call.
        if (!pushMessageHandler(L))
            return lua_cpcall(L, function, ud);
        if (!pushKeptFunction(L, {reinterpret_cast<const void*>(function), function})) {
            lua_pop(L, 1);
            return lua_cpcall(L, function, ud);
        }
        lua_pushlightuserdata(L, ud);
        const int base = lua_gettop(L) - 2; // the handler
        const int status = lua_pcall(L, 1, 0, base);
        lua_remove(L, base);
        return status;
    });
}

void AbortScriptCall(lua_State* L, AbortReason reason, const QByteArray& message)
{
    if (!g_calls.abort.depth && depth() > 0) {
        g_calls.abort.depth = depth();
        g_calls.abort.reason = reason;
        g_calls.abort.message = message;
        // Every instruction from now on, in every thread that has to unwind.
        g_calls.watchdog.armAll();
        g_calls.mode = ScriptCallMode::Stopping;
    }
    raiseAbort(L);
    Q_UNREACHABLE();
}

void CheckScriptCallStop(lua_State* L)
{
    if (depth() == 0)
        return;
    if (abortPendingHere())
        raiseAbort(L);
    stopWhenAsked(L);
}

ScriptThreadScope::ScriptThreadScope(lua_State* thread) : m_thread(thread) { g_calls.watchdog.enterThread(thread); }

ScriptThreadScope::~ScriptThreadScope() { g_calls.watchdog.leaveThread(m_thread); }

ScriptWaitScope::ScriptWaitScope() : m_previousDepth(g_calls.timedDepth)
{
    if (g_calls.calls.empty())
        return;
    g_calls.held.waitStarted();
    g_calls.watchdog.callEnded();
    g_calls.watch.callEnded(g_calls.observer);
    g_calls.timedDepth = depth();
}

ScriptWaitScope::~ScriptWaitScope()
{
    if (g_calls.calls.empty())
        return;
    g_calls.timedDepth = m_previousDepth;
    g_calls.held.waitEnded();
    // The rest of the waiting call is timed from now.
    g_calls.watch.callStarted();
    g_calls.watchdog.callStarted(LongCallWatch::kThreshold, LongCallWatch::kPumpInterval);
}

ScriptPauseScope::ScriptPauseScope() : m_previous(std::exchange(g_calls.mode, ScriptCallMode::Paused))
{
    ++g_calls.pausedCalls;
}

ScriptPauseScope::~ScriptPauseScope()
{
    --g_calls.pausedCalls;
    g_calls.mode = m_previous;
}

bool ScriptCallPaused() { return g_calls.pausedCalls > 0; }
