#pragma once
// Every call into the Lua state that the program makes goes through
// HostCall. A C function may end the whole running call with
// AbortScriptCall; the script's own pcall cannot catch that.

#include "host/ScriptCallMode.h"
#include "host/ScriptCallObserver.h"

#include <QByteArray>

#include <optional>

struct lua_State;
class ScriptWatchdog;
using lua_CFunction = int (*)(lua_State* L);

enum class CallOutcome {
    Ok,
    Failed,  // the script raised an error; it has been reported
    Aborted, // the call was ended by AbortScriptCall; the rest of the host
             // operation must not run
};

void SetScriptCallObserver(ScriptCallObserver* observer);

// Told of every outermost host call before it starts and once it has
// ended, with its state (the debugger puts its hook on a fresh state, and
// forgets a step that never ended, there).
struct HostCallListener {
    void (*started)(lua_State* L) = nullptr;
    void (*ended)(lua_State* L) = nullptr;
};
void SetHostCallListener(HostCallListener listener);

// A message handler for the protected calls of HostCall, run where an
// error that no pcall of the script catches is raised, before the host's
// own takes its traceback (ScriptCallTraceback.h); it must return the error
// value as it got it. None by default.
void SetHostErrorHandler(lua_CFunction handler);

// Run at the hook events at which the watch finds a sample due, while the
// watch samples (ScriptWatchdog::setSampling); null for none.
struct lua_Debug;
using ScriptSampleHook = void (*)(lua_State* L, lua_Debug* ar);
void SetScriptSampleHook(ScriptSampleHook hook);

// Calls the function below the nargs arguments on top of L's stack,
// protected, with no results kept. A failure is reported through
// ReportScriptError, with the traceback of where it was raised beside it.
// The stack is balanced afterwards.
CallOutcome HostCall(lua_State* L, int nargs);

// The same for a C function called with one light userdata, as lua_cpcall
// does: nothing is allocated on the stack outside the protected call.
CallOutcome HostCall(lua_State* L, int (*function)(lua_State*), void* ud);

// Ends the innermost running host call. Only for C functions called by
// scripts; never returns.
[[noreturn]] void AbortScriptCall(lua_State* L, AbortReason reason, const QByteArray& message);

// For long work in C of the host's own, which no hook interrupts: handles
// the pending events when they are due, as the hook does, and unwinds L when
// the user asked to stop the call. Nothing outside a host call.
void CheckScriptCallStop(lua_State* L);

// True while any host call is running (scripts are on the stack).
bool ScriptCallRunning();

// What the innermost host call is doing.
ScriptCallMode CurrentScriptCallMode();

// The watch of every host call; the script's own hooks go through it.
ScriptWatchdog& RunningScriptWatchdog();

// True while a long call lets the program handle its events, and after it
// until the input held meanwhile has been delivered. The windows then must
// not call into the script: they hold the call back and make it later.
bool ScriptEventsHeldBack();

// Why the last host call was aborted; empty when it was not.
std::optional<AbortReason> LastAbortReason();

// Marks a script call that waits for the user (a modal message box): its
// time does not count as running, and calls nested inside it are timed on
// their own.
class ScriptWaitScope {
public:
    ScriptWaitScope();
    ~ScriptWaitScope();
    ScriptWaitScope(const ScriptWaitScope&) = delete;
    ScriptWaitScope& operator=(const ScriptWaitScope&) = delete;

private:
    int m_previousDepth;
};

// Marks a call that is paused in a nested event loop (the debugger): its
// time does not count as running, input flows to the windows, and calls
// made meanwhile (console lines) are timed on their own.
class ScriptPauseScope {
public:
    ScriptPauseScope();
    ~ScriptPauseScope();
    ScriptPauseScope(const ScriptPauseScope&) = delete;
    ScriptPauseScope& operator=(const ScriptPauseScope&) = delete;

private:
    ScriptWaitScope m_wait;
    ScriptCallMode m_previous;
};

// True while any call on the stack is paused.
bool ScriptCallPaused();

// Names the Lua thread that runs while a coroutine is resumed, so that a
// long call can be reached inside it. The thread must stay alive meanwhile.
class ScriptThreadScope {
public:
    explicit ScriptThreadScope(lua_State* thread);
    ~ScriptThreadScope();
    ScriptThreadScope(const ScriptThreadScope&) = delete;
    ScriptThreadScope& operator=(const ScriptThreadScope&) = delete;

private:
    lua_State* m_thread;
};
