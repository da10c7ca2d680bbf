#include "debugger/DebugHook.h"

#include "host/ScriptCall.h"
#include "host/ScriptDebugHooks.h"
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

constexpr int kOwnMask = LUA_MASKCALL | LUA_MASKRET;

// What the hook knows of one thread: the hook the script set on it, which
// it calls in turn, and the mask it last installed (-1: none yet).
struct ThreadHooks {
    ScriptHook script;
    int mask = -1;
};

void debugHook(lua_State* L, lua_Debug* ar);

class HookLayer : public ScriptHookLayer {
public:
    void scriptSetHook(lua_State* thread) override;
    ScriptHook scriptHookOf(lua_State* thread, const ScriptHook& installed) override;
};

// One GUI thread runs every call, so this is plain program state.
struct DebugState {
    PauseHandler* handler = nullptr;
    std::vector<int> lines; // sorted
    std::vector<char> atLine; // by line: 1 where one is set
    std::unordered_map<lua_State*, ThreadHooks> threads;
    std::optional<ScriptOrigin> knownOrigin;
    bool knownIsEditorText = false;
    bool pausing = false;
    HookLayer layer;
};

DebugState g_debug;

int maskOf(int event)
{
    switch (event) {
    case LUA_HOOKCALL: return LUA_MASKCALL;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET: return LUA_MASKRET;
    case LUA_HOOKLINE: return LUA_MASKLINE;
    case LUA_HOOKCOUNT: return LUA_MASKCOUNT;
    default: return 0;
    }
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

// Whether the function described (after "S") has a breakpoint in its lines.
bool mayHoldBreakpoint(const lua_Debug& ar)
{
    if (ar.what[0] == 'C')
        return false;
    const bool chunk = std::strcmp(ar.what, "main") == 0;
    const int first = chunk ? 1 : ar.linedefined;
    const int last = chunk ? INT_MAX : ar.lastlinedefined;
    const auto it = std::lower_bound(g_debug.lines.begin(), g_debug.lines.end(), first);
    return it != g_debug.lines.end() && *it <= last;
}

bool frameMayHold(lua_State* L, int level)
{
    lua_Debug ar;
    return lua_getstack(L, level, &ar) && lua_getinfo(L, "S", &ar) && mayHoldBreakpoint(ar);
}

void install(lua_State* L, ThreadHooks& hooks, int mask)
{
    hooks.mask = mask;
    const int count = hooks.script.count;
    RunningScriptWatchdog().scriptSetsHook(L, [L, mask, count] { lua_sethook(L, debugHook, mask, count); });
}

void followLines(lua_State* L, ThreadHooks& hooks, bool lines)
{
    const int mask = kOwnMask | (lines ? LUA_MASKLINE : 0) | hooks.script.mask;
    if (mask != hooks.mask)
        install(L, hooks, mask);
}

// The script's own hook back in place of this one.
void uninstall(lua_State* L)
{
    const auto it = g_debug.threads.find(L);
    const ScriptHook script = it == g_debug.threads.end() ? ScriptHook{} : it->second.script;
    if (it != g_debug.threads.end())
        g_debug.threads.erase(it);
    RunningScriptWatchdog().scriptSetsHook(L, [L, script] { lua_sethook(L, script.hook, script.mask, script.count); });
}

bool hasBreakpoint(int line)
{
    return line > 0 && static_cast<std::size_t>(line) < g_debug.atLine.size() && g_debug.atLine[line];
}

void pauseAt(lua_State* L, int line)
{
    g_debug.pausing = true;
    const ResumeAction action = g_debug.handler->paused(line);
    g_debug.pausing = false;
    // What the user did meanwhile may have changed what the text is.
    g_debug.knownOrigin.reset();
    if (action.kind == ResumeKind::Stop)
        AbortScriptCall(L, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
}

void debugHook(lua_State* L, lua_Debug* ar)
{
    ThreadHooks& hooks = g_debug.threads[L];
    const ScriptHook script = hooks.script;
    if (g_debug.lines.empty()) {
        // The breakpoints are gone: a coroutine drops the hook at its next event.
        uninstall(L);
    } else if (!g_debug.pausing && g_debug.handler) {
        switch (ar->event) {
        case LUA_HOOKCALL:
            lua_getinfo(L, "S", ar);
            followLines(L, hooks, editorText() && mayHoldBreakpoint(*ar));
            break;
        case LUA_HOOKRET:
        case LUA_HOOKTAILRET:
            // Level 0 still is the function that returns; its caller goes on.
            followLines(L, hooks, editorText() && frameMayHold(L, 1));
            break;
        case LUA_HOOKLINE:
            if (hasBreakpoint(ar->currentline) && editorText())
                pauseAt(L, ar->currentline);
            break;
        default:
            break;
        }
    }
    if (script.hook && (script.mask & maskOf(ar->event)))
        script.hook(L, ar);
}

void HookLayer::scriptSetHook(lua_State* thread)
{
    const ScriptHook set = RunningScriptWatchdog().scriptHookOf(thread);
    if (g_debug.lines.empty()) {
        g_debug.threads.erase(thread);
        return;
    }
    ThreadHooks& hooks = g_debug.threads[thread];
    hooks.script = set.hook == debugHook ? ScriptHook{} : set;
    hooks.mask = -1;
    followLines(thread, hooks, editorText() && frameMayHold(thread, 0));
}

ScriptHook HookLayer::scriptHookOf(lua_State* thread, const ScriptHook& installed)
{
    if (installed.hook != debugHook)
        return installed;
    const auto it = g_debug.threads.find(thread);
    return it == g_debug.threads.end() ? ScriptHook{} : it->second.script;
}

// The breakpoints as the text has them now; a state made since they were
// set gets the hook before its first call.
void followFreshState(lua_State* L)
{
    if (g_debug.handler)
        g_debug.handler->followBreakpoints();
    if (!g_debug.lines.empty() && !DebugHookInstalled(L))
        SetBreakpointLines(L, g_debug.lines);
}

} // namespace

void SetPauseHandler(PauseHandler* handler)
{
    g_debug.handler = handler;
    g_debug.knownOrigin.reset();
    SetScriptHookLayer(handler ? &g_debug.layer : nullptr);
    SetHostCallStartListener(handler ? followFreshState : nullptr);
    if (!handler) {
        g_debug.lines.clear();
        g_debug.atLine.clear();
        g_debug.threads.clear();
    }
}

void SetBreakpointLines(lua_State* L, std::vector<int> lines)
{
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // None before and none now: nothing to look at, at no cost.
    if (lines.empty() && g_debug.lines.empty() && g_debug.threads.empty())
        return;
    g_debug.lines = std::move(lines);
    g_debug.atLine.assign(g_debug.lines.empty() ? 0 : static_cast<std::size_t>(g_debug.lines.back()) + 1, 0);
    for (int line : g_debug.lines) {
        if (line > 0)
            g_debug.atLine[static_cast<std::size_t>(line)] = 1;
    }
    if (!L)
        return;
    const bool installed = DebugHookInstalled(L);
    if (g_debug.lines.empty()) {
        if (installed)
            uninstall(L);
        g_debug.threads.clear();
        return;
    }
    ThreadHooks& hooks = g_debug.threads[L];
    if (!installed) {
        hooks.script = RunningScriptWatchdog().scriptHookOf(L);
        hooks.mask = -1;
    }
    // While a call runs (a pause), its function may hold a new breakpoint.
    const bool lineHook = ScriptCallRunning() && editorText() && frameMayHold(L, 0);
    followLines(L, hooks, lineHook);
}

void ForgetEditorTextOrigins() { g_debug.knownOrigin.reset(); }

bool DebugHookInstalled(lua_State* L) { return L && RunningScriptWatchdog().scriptHookOf(L).hook == debugHook; }
