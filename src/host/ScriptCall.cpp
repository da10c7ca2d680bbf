#include "host/ScriptCall.h"

#include "host/LongCallWatch.h"
#include "host/ScriptState.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace {

const char kAbortSentinel[] = "\x01orvane-abort";

struct PendingAbort {
    int depth = 0; // the call it ends; 0 when none is pending
    AbortReason reason = AbortReason::PlatformFailure;
    QByteArray message;
};

void scriptHook(lua_State* L, lua_Debug*);

// One GUI thread runs every call, so this is plain program state; only the
// watchdog runs on a thread of its own.
struct CallStack {
    std::vector<lua_State*> calls;
    PendingAbort abort;
    ScriptCallObserver* observer = nullptr;
    LongCallWatch watch;
    std::optional<AbortReason> lastAbort;
    // Calls at this depth are timed afresh: 0, or the depth of a call that
    // waits for the user (a message box) while nested calls run.
    int timedDepth = 0;
    ScriptWatchdog watchdog{scriptHook};
};

CallStack g_calls;

int depth() { return static_cast<int>(g_calls.calls.size()); }

bool abortPendingHere() { return g_calls.abort.depth != 0 && g_calls.abort.depth == depth(); }

void raiseAbort(lua_State* L)
{
    lua_pushstring(L, kAbortSentinel);
    lua_error(L);
}

void scriptHook(lua_State* L, lua_Debug*)
{
    // Raised at every instruction until the aborted call is off the stack,
    // so a script's pcall only delays it by one instruction.
    if (abortPendingHere())
        raiseAbort(L);
    // One shot: the watchdog sets it again when it is next due.
    g_calls.watchdog.setHook(L, nullptr, 0, 0);
    if (g_calls.calls.empty() || g_calls.watch.pumping() || !g_calls.watch.pumpDue())
        return;
    if (g_calls.watch.pump(g_calls.observer))
        AbortScriptCall(L, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
}

template <class Call>
CallOutcome runHostCall(lua_State* L, Call call)
{
    const bool timed = depth() == g_calls.timedDepth;
    if (timed) {
        g_calls.watch.callStarted();
        g_calls.watchdog.callStarted(L, LongCallWatch::kThreshold, LongCallWatch::kPumpInterval);
    }
    g_calls.calls.push_back(L);
    g_calls.lastAbort.reset();
    const int status = call(); // [error] on failure
    const bool aborted = abortPendingHere();
    g_calls.calls.pop_back();
    PendingAbort abort;
    if (aborted) {
        if (status != 0)
            lua_pop(L, 1);
        abort = std::exchange(g_calls.abort, {});
        // Hooks of other threads clear themselves when they next fire.
        g_calls.watchdog.setHook(L, nullptr, 0, 0);
    }
    if (timed) {
        g_calls.watchdog.callEnded();
        g_calls.watch.callEnded(g_calls.observer);
    }
    if (aborted) {
        if (g_calls.observer)
            g_calls.observer->scriptCallAborted(abort.reason, abort.message);
        // After the observer, whose error box may run calls of its own.
        g_calls.lastAbort = abort.reason;
        return CallOutcome::Aborted;
    }
    if (status != 0) {
        ReportScriptError(L);
        return CallOutcome::Failed;
    }
    return CallOutcome::Ok;
}

} // namespace

void SetScriptCallObserver(ScriptCallObserver* observer) { g_calls.observer = observer; }

bool ScriptCallRunning() { return !g_calls.calls.empty(); }

bool ScriptEventsHeldBack() { return g_calls.watch.pumping(); }

std::optional<AbortReason> LastAbortReason() { return g_calls.lastAbort; }

CallOutcome HostCall(lua_State* L, int nargs)
{
    return runHostCall(L, [&] { return lua_pcall(L, nargs, 0, 0); });
}

CallOutcome HostCall(lua_State* L, int (*function)(lua_State*), void* ud)
{
    return runHostCall(L, [&] { return lua_cpcall(L, function, ud); });
}

void AbortScriptCall(lua_State* L, AbortReason reason, const QByteArray& message)
{
    if (!g_calls.abort.depth && depth() > 0) {
        g_calls.abort.depth = depth();
        g_calls.abort.reason = reason;
        g_calls.abort.message = message;
        // Every instruction from now on, in this thread and in the thread
        // that made the host call.
        g_calls.watchdog.setHook(L, scriptHook, LUA_MASKCOUNT, 1);
        g_calls.watchdog.setHook(g_calls.calls.back(), scriptHook, LUA_MASKCOUNT, 1);
    }
    raiseAbort(L);
    Q_UNREACHABLE();
}

ScriptThreadScope::ScriptThreadScope(lua_State* thread) : m_previous(g_calls.watchdog.enterThread(thread)) {}

ScriptThreadScope::~ScriptThreadScope() { g_calls.watchdog.leaveThread(m_previous); }

ScriptWaitScope::ScriptWaitScope() : m_previousDepth(g_calls.timedDepth)
{
    if (g_calls.calls.empty())
        return;
    g_calls.watchdog.callEnded();
    g_calls.watch.callEnded(g_calls.observer);
    g_calls.timedDepth = depth();
}

ScriptWaitScope::~ScriptWaitScope()
{
    if (g_calls.calls.empty())
        return;
    g_calls.timedDepth = m_previousDepth;
    // The rest of the waiting call is timed from now.
    g_calls.watch.callStarted();
    g_calls.watchdog.callStarted(g_calls.calls.back(), LongCallWatch::kThreshold, LongCallWatch::kPumpInterval);
}
