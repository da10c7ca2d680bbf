#include "host/ScriptCall.h"

#include "host/LongCallWatch.h"
#include "host/ScriptState.h"

#include <lua.hpp>

#include <optional>
#include <vector>

namespace {

// How often, in VM instructions, the hook looks at the running call.
constexpr int kHookInstructions = 1000;

const char kAbortSentinel[] = "\x01orvane-abort";

struct RunningCall {
    lua_State* L;
};

struct PendingAbort {
    int depth = 0; // the call it ends; 0 when none is pending
    AbortReason reason = AbortReason::PlatformFailure;
    QByteArray message;
};

// One GUI thread runs every call, so this is plain program state.
struct CallStack {
    std::vector<RunningCall> calls;
    PendingAbort abort;
    ScriptCallObserver* observer = nullptr;
    LongCallWatch watch;
    std::optional<AbortReason> lastAbort;
};

CallStack g_calls;

int depth() { return static_cast<int>(g_calls.calls.size()); }

bool abortPendingHere() { return g_calls.abort.depth != 0 && g_calls.abort.depth == depth(); }

void scriptHook(lua_State* L, lua_Debug*)
{
    if (abortPendingHere()) {
        // Raised at every instruction until the aborted call is off the
        // stack, so a script's pcall only delays it by one instruction.
        lua_pushstring(L, kAbortSentinel);
        lua_error(L);
    }
    if (g_calls.watch.pumpDue() && !g_calls.watch.pumping()) {
        if (g_calls.watch.pump(g_calls.observer))
            AbortScriptCall(L, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
    }
    if (lua_gethookcount(L) != kHookInstructions)
        lua_sethook(L, scriptHook, LUA_MASKCOUNT, kHookInstructions);
}

} // namespace

void SetScriptCallObserver(ScriptCallObserver* observer) { g_calls.observer = observer; }

bool ScriptCallRunning() { return !g_calls.calls.empty(); }

bool ScriptEventsHeldBack() { return g_calls.watch.pumping(); }

std::optional<AbortReason> LastAbortReason() { return g_calls.lastAbort; }

void InstallScriptHook(lua_State* L) { lua_sethook(L, scriptHook, LUA_MASKCOUNT, kHookInstructions); }

namespace {

template <class Call>
CallOutcome runHostCall(lua_State* L, Call call)
{
    if (g_calls.calls.empty())
        g_calls.watch.callStarted();
    g_calls.calls.push_back({L});
    g_calls.lastAbort.reset();
    const int status = call(); // [error] on failure
    const bool aborted = abortPendingHere();
    g_calls.calls.pop_back();
    if (g_calls.calls.empty())
        g_calls.watch.callEnded(g_calls.observer);

    if (aborted) {
        if (status != 0)
            lua_pop(L, 1);
        PendingAbort abort = std::move(g_calls.abort);
        g_calls.abort = {};
        InstallScriptHook(L);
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
        lua_sethook(L, scriptHook, LUA_MASKCOUNT, 1);
        lua_sethook(g_calls.calls.back().L, scriptHook, LUA_MASKCOUNT, 1);
    }
    lua_pushstring(L, kAbortSentinel);
    lua_error(L);
    Q_UNREACHABLE();
}
