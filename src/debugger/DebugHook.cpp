#include "debugger/DebugHook.h"

#include "debugger/DebugState.h"
#include "debugger/FrameInspector.h"
#include "host/ScriptCall.h"
#include "host/ScriptCoroutines.h"
#include "host/ScriptMemory.h"
#include "host/ScriptState.h"

#include <lua.hpp>

#include <algorithm>
#include <utility>

using namespace DebugHookState;

namespace DebugHookState {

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
    copy.arrivalFrame = 0; // its copied count looks where it stands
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

} // namespace DebugHookState

namespace {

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
                // A copy is made text: the error itself goes on as it came.
                lua_pushvalue(L, 1);
                std::size_t length = 0;
                const char* message = lua_tolstring(L, -1, &length);
                const QByteArray text = message ? QByteArray(message, qsizetype(length)) : QByteArray("(not a text)");
                lua_pop(L, 1);
                pauseAt(thread, level, ar.currentline, "Error: " + text, L);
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
