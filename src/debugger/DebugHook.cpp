#include "debugger/DebugHook.h"

#include "debugger/FrameInspector.h"
#include "host/HookMask.h"
#include "host/ScriptCall.h"
#include "host/ScriptOutput.h"
#include "host/ScriptState.h"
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

constexpr int kOwnMask = LUA_MASKCALL;

// What the hook knows of one thread: the hook the script set on it, which
// it calls in turn, and the mask it last installed (-1: none yet).
struct ThreadHooks {
    ScriptHook script;
    int mask = -1;
    // Frames below whose line hook a call turned on or off: returns are
    // watched only while there are any, to turn it back.
    int linesBelow = 0;
};

// A step the user asked for at a pause, until the next pause or the end of
// the outermost call. The paused thread is kept alive meanwhile, since the
// step asks whether it has yielded or ended.
struct Step {
    ResumeKind kind = ResumeKind::Continue;
    lua_State* thread = nullptr;
    int ref = LUA_NOREF;
    int depth = 0; // frames of the thread up to the paused one
    int line = 0;  // RunTo's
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
    std::vector<int> lines;   // sorted
    std::vector<char> atLine; // by line: 1 where one is set
    std::unordered_map<lua_State*, ThreadHooks> threads;
    std::optional<ScriptOrigin> knownOrigin;
    bool knownIsEditorText = false;
    bool pausing = false;
    bool breakOnError = false;
    bool pausedInCall = false; // the outermost call has paused
    lua_State* pausedThread = nullptr;
    int selectedDepth = 0; // of the frame console lines run in
    Step step;
    std::vector<BreakpointRule> rules;
    std::unordered_map<int, BreakpointRule> ruleAt;
    std::unordered_map<int, int> passes;
    int rulesGeneration = 0; // the compiled conditions of older rules go
    // Chunks by closure: whether their own lines hold a breakpoint. Emptied
    // when the breakpoints change and at each outermost call.
    std::unordered_map<const void*, bool> chunks;
    HookLayer layer;
};

DebugState g_debug;

bool stepping() { return g_debug.step.kind != ResumeKind::Continue; }

bool needed() { return !g_debug.lines.empty() || stepping(); }

void forgetStep()
{
    Step& step = g_debug.step;
    if (step.thread && step.ref != LUA_NOREF)
        luaL_unref(step.thread, LUA_REGISTRYINDEX, step.ref);
    step = {};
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

bool anyBreakpointIn(int first, int last)
{
    const auto it = std::lower_bound(g_debug.lines.begin(), g_debug.lines.end(), first);
    return it != g_debug.lines.end() && *it <= last;
}

// A chunk spans the whole text, so its own lines are asked for: a breakpoint
// in one of its functions is not one of the chunk's. Chunks are called once
// per run, so the table this makes costs nothing that matters.
bool chunkLinesHoldBreakpoint(lua_State* L, lua_Debug& ar)
{
    if (!lua_getinfo(L, "L", &ar) || !lua_istable(L, -1)) {
        lua_pop(L, 1);
        return !g_debug.lines.empty();
    }
    bool holds = false;
    for (int line : g_debug.lines) {
        lua_rawgeti(L, -1, line);
        holds = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (holds)
            break;
    }
    lua_pop(L, 1);
    return holds;
}

bool chunkHoldsBreakpoint(lua_State* L, lua_Debug& ar)
{
    lua_getinfo(L, "f", &ar);
    const void* closure = lua_topointer(L, -1);
    lua_pop(L, 1);
    const auto it = g_debug.chunks.find(closure);
    if (it != g_debug.chunks.end())
        return it->second;
    const bool holds = chunkLinesHoldBreakpoint(L, ar);
    g_debug.chunks.emplace(closure, holds);
    return holds;
}

bool mayHoldBreakpoint(lua_State* L, lua_Debug& ar)
{
    if (!isLua(ar))
        return false;
    if (std::strcmp(ar.what, "main") == 0)
        return chunkHoldsBreakpoint(L, ar);
    return anyBreakpointIn(ar.linedefined, ar.lastlinedefined);
}

// Whether the frame at level of L is at most depth frames deep.
bool depthAtMost(lua_State* L, int level, int depth)
{
    lua_Debug ar;
    return depth + level < 0 ? false : lua_getstack(L, depth + level, &ar) == 0;
}

int depthOf(lua_State* L, int level)
{
    lua_Debug ar;
    int total = 0;
    while (lua_getstack(L, total, &ar))
        ++total;
    return total - level;
}

// The stepping thread has yielded or ended: the step goes on wherever the
// script goes on.
bool stepThreadLeft()
{
    lua_State* thread = g_debug.step.thread;
    if (!thread)
        return true;
    const int status = lua_status(thread);
    if (status == LUA_YIELD)
        return true;
    lua_Debug ar;
    return status != 0 || lua_getstack(thread, 0, &ar) == 0;
}

// The deepest frame of the stepping thread that the step stops in.
int stepTargetDepth()
{
    return g_debug.step.kind == ResumeKind::StepOut ? g_debug.step.depth - 1 : g_debug.step.depth;
}

// Whether the step stops in the frame at level of L (a Lua frame of the
// editor's text).
bool stepStopsIn(lua_State* L, int level)
{
    switch (g_debug.step.kind) {
    case ResumeKind::StepInto:
        return true;
    case ResumeKind::StepOver:
    case ResumeKind::StepOut:
        if (L != g_debug.step.thread)
            return stepThreadLeft();
        return depthAtMost(L, level, stepTargetDepth());
    default:
        return false;
    }
}

// Whether the line hook must be on while the frame at level runs.
bool wantLines(lua_State* L, int level, lua_Debug& ar)
{
    if (!isLua(ar) || !editorText())
        return false;
    if (mayHoldBreakpoint(L, ar))
        return true;
    if (g_debug.step.kind == ResumeKind::RunTo)
        return holdsLineIn(ar, g_debug.step.line, g_debug.step.line);
    return stepping() && stepStopsIn(L, level);
}

void install(lua_State* L, ThreadHooks& hooks, int mask)
{
    hooks.mask = mask;
    const int count = hooks.script.count;
    RunningScriptWatchdog().scriptSetsHook(L, [L, mask, count] { lua_sethook(L, debugHook, mask, count); });
}

void followLines(lua_State* L, ThreadHooks& hooks, bool lines)
{
    const bool returns = hooks.linesBelow > 0 || stepping();
    const int mask = kOwnMask | (returns ? LUA_MASKRET : 0) | (lines ? LUA_MASKLINE : 0) | hooks.script.mask;
    if (mask != hooks.mask)
        install(L, hooks, mask);
}

bool frameWantsLines(lua_State* L, int level)
{
    lua_Debug ar;
    return lua_getstack(L, level, &ar) && lua_getinfo(L, "S", &ar) && wantLines(L, level, ar);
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

// Pauses with the frame at level of L on line; then follows what the user
// chose.
void pauseAt(lua_State* L, int level, int line, const QByteArray& reason = {})
{
    forgetStep();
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
        AbortScriptCall(L, AbortReason::Stopped, QByteArrayLiteral("Script stopped."));
    if (action.kind != ResumeKind::Continue) {
        Step& step = g_debug.step;
        step.kind = action.kind;
        step.line = action.line;
        step.thread = L;
        step.depth = depthOf(L, level);
        lua_pushthread(L);
        step.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // The paused frame goes on: its line hook as the step or the
    // breakpoints now need.
    followLines(L, g_debug.threads[L], frameWantsLines(L, level));
}

void onReturn(lua_State* L, lua_Debug* ar, ThreadHooks& hooks)
{
    // Level 0 still is the function that returns; its caller goes on, in
    // the middle of the line that made the call.
    lua_Debug caller;
    if (!lua_getstack(L, 1, &caller) || !lua_getinfo(L, "Sl", &caller)) {
        followLines(L, hooks, false);
        return;
    }
    const bool lines = wantLines(L, 1, caller);
    if (hooks.linesBelow > 0 && lines != ((hooks.mask & LUA_MASKLINE) != 0))
        --hooks.linesBelow;
    const ResumeKind kind = g_debug.step.kind;
    if (lines && (kind == ResumeKind::StepInto || kind == ResumeKind::StepOver || kind == ResumeKind::StepOut)
        && lua_getinfo(L, "S", ar) && isLua(*ar)) {
        // Into and out of the stepped function, the caller's line is shown
        // again; returns within the stepped line are not.
        const bool leftStepped = L != g_debug.step.thread || kind == ResumeKind::StepInto
                                 || depthAtMost(L, 1, g_debug.step.depth - 1);
        if (leftStepped && stepStopsIn(L, 1)) {
            pauseAt(L, 1, caller.currentline);
            return;
        }
    }
    followLines(L, hooks, lines);
}

bool stepStopsOnLine(lua_State* L, int line)
{
    if (g_debug.step.kind == ResumeKind::RunTo)
        return line == g_debug.step.line;
    return stepping() && stepStopsIn(L, 0);
}

QByteArray errorText(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    QByteArray error = text ? QByteArray(text) : QByteArray("(error object is not a string)");
    lua_pop(L, 1);
    return error;
}

// The log message with each {expression} replaced by its value as print
// shows it; false with the error when one fails.
bool formatLog(lua_State* L, const QByteArray& message, QByteArray* text)
{
    QByteArray out;
    qsizetype at = 0;
    while (at < message.size()) {
        const qsizetype open = message.indexOf('{', at);
        const qsizetype close = open < 0 ? -1 : message.indexOf('}', open);
        if (close < 0) {
            out += message.mid(at);
            break;
        }
        out += message.mid(at, open - at);
        const QByteArray expression = "return tostring(" + message.mid(open + 1, close - open - 1) + ")";
        if (EvaluateInFrame(L, 0, expression.constData(), size_t(expression.size())) != 0) {
            *text = errorText(L);
            return false;
        }
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        out += value ? QByteArray(value, qsizetype(length)) : QByteArray("nil");
        lua_pop(L, 1);
        at = close + 1;
    }
    *text = out;
    return true;
}

// The registry's table of compiled conditions by line, each with an
// environment of the frame it is evaluated for; made again when the rules
// change (its "generation" field).
const char kConditionsKey = 'c';

void pushConditions(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kConditionsKey)); // [key]
    lua_rawget(L, LUA_REGISTRYINDEX);                             // [t?]
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "generation");                        // [t g]
        const bool current = lua_tointeger(L, -1) == g_debug.rulesGeneration;
        lua_pop(L, 1);                                            // [t]
        if (current)
            return;
    }
    lua_pop(L, 1);                                                // []
    lua_createtable(L, 0, 1);                                     // [t]
    lua_pushinteger(L, g_debug.rulesGeneration);                  // [t g]
    lua_setfield(L, -2, "generation");                            // [t]
    lua_pushlightuserdata(L, const_cast<char*>(&kConditionsKey)); // [t key]
    lua_pushvalue(L, -2);                                         // [t key t]
    lua_rawset(L, LUA_REGISTRYINDEX);                             // [t]
}

// Evaluates the condition of line's rule in the hooked function's frame:
// 0 with its value on top, or the status with the error on top.
int evaluateCondition(lua_State* L, int line, const QByteArray& condition)
{
    pushConditions(L);                                            // [t]
    lua_rawgeti(L, -1, line);                                     // [t f?]
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);                                            // [t]
        const QByteArray chunk = "return " + condition;
        const int status = luaL_loadbuffer(L, chunk.constData(), size_t(chunk.size()), "=(breakpoint)");
        if (status != 0) {                                        // [t error]
            lua_remove(L, -2);
            return status;
        }
        PushCallerFrameEnvironment(L);                            // [t f env]
        lua_setfenv(L, -2);                                       // [t f]
        lua_pushvalue(L, -1);                                     // [t f f]
        lua_rawseti(L, -3, line);                                 // [t f]
    }
    lua_remove(L, -2);                                            // [f]
    return lua_pcall(L, 0, 1, 0);                                 // [value or error]
}

// Whether the breakpoint of line stops this pass; reason says why when its
// condition or message fails.
bool breakpointStops(lua_State* L, int line, QByteArray* reason)
{
    const auto it = g_debug.ruleAt.find(line);
    if (it == g_debug.ruleAt.end())
        return true;
    const BreakpointRule& rule = it->second;
    if (!rule.condition.isEmpty()) {
        if (evaluateCondition(L, line, rule.condition) != 0) {
            *reason = "The condition failed: " + errorText(L);
            return true;
        }
        const bool holds = lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (!holds)
            return false;
    }
    if (rule.hitCount > 0) {
        const int pass = ++g_debug.passes[line];
        if (rule.everyNth ? pass % rule.hitCount != 0 : pass != rule.hitCount)
            return false;
    }
    if (!rule.logMessage.isEmpty()) {
        QByteArray text;
        if (!formatLog(L, rule.logMessage, &text)) {
            *reason = "The log message failed: " + text;
            return true;
        }
        SendScriptOutput(OUTPUT_PRINT, text.constData());
        return false;
    }
    return true;
}

void debugHook(lua_State* L, lua_Debug* ar)
{
    ThreadHooks& hooks = g_debug.threads[L];
    const ScriptHook script = hooks.script;
    if (!needed()) {
        // The breakpoints are gone: a coroutine drops the hook at its next event.
        uninstall(L);
    } else if (!g_debug.pausing && g_debug.handler) {
        switch (ar->event) {
        case LUA_HOOKCALL: {
            lua_getinfo(L, "S", ar);
            const bool lines = wantLines(L, 0, *ar);
            // The caller's line hook differs: its return must turn it back.
            if (hooks.mask >= 0 && lines != ((hooks.mask & LUA_MASKLINE) != 0))
                ++hooks.linesBelow;
            followLines(L, hooks, lines);
            break;
        }
        case LUA_HOOKRET:
        case LUA_HOOKTAILRET:
            onReturn(L, ar, hooks);
            break;
        case LUA_HOOKLINE: {
            const int line = ar->currentline;
            const bool breakpoint = hasBreakpoint(line);
            if ((!breakpoint && !stepping()) || !editorText())
                break;
            QByteArray reason;
            // A log message prints even where a step stops.
            bool stop = breakpoint && breakpointStops(L, line, &reason);
            stop = stepStopsOnLine(L, line) || stop;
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

void HookLayer::scriptSetHook(lua_State* thread)
{
    const ScriptHook set = RunningScriptWatchdog().scriptHookOf(thread);
    if (!needed()) {
        g_debug.threads.erase(thread);
        return;
    }
    ThreadHooks& hooks = g_debug.threads[thread];
    hooks.script = set.hook == debugHook ? ScriptHook{} : set;
    hooks.mask = -1;
    followLines(thread, hooks, frameWantsLines(thread, 0));
}

ScriptHook HookLayer::scriptHookOf(lua_State* thread, const ScriptHook& installed)
{
    if (installed.hook != debugHook)
        return installed;
    const auto it = g_debug.threads.find(thread);
    return it == g_debug.threads.end() ? ScriptHook{} : it->second.script;
}

// The message handler of the host's calls while break on error is on: the
// innermost Lua frame of the editor's text pauses; the error goes on as it
// came.
int pauseOnError(lua_State* L)
{
    if (g_debug.handler && !g_debug.pausing && editorText()) {
        lua_Debug ar;
        for (int level = 1; lua_getstack(L, level, &ar); ++level) {
            if (!lua_getinfo(L, "Sl", &ar) || !isLua(ar))
                continue;
            if (ar.currentline > 0) {
                const char* message = lua_tostring(L, 1);
                pauseAt(L, level, ar.currentline, "Error: " + QByteArray(message ? message : "(not a text)"));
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
    g_debug.chunks.clear();
    // Errors unwind frames without their returns; a call starts afresh.
    if (const auto it = g_debug.threads.find(L); it != g_debug.threads.end())
        it->second.linesBelow = 0;
    if (g_debug.handler)
        g_debug.handler->followBreakpoints();
    if (!g_debug.lines.empty() && !DebugHookInstalled(L))
        SetBreakpointLines(L, g_debug.lines);
}

// A step that found no line ends with the call: the next event call does
// not pause for it. Breakpoints taken away while paused take the hook now.
void callEnded(lua_State* L)
{
    forgetStep();
    if (std::exchange(g_debug.pausedInCall, false) && g_debug.handler)
        g_debug.handler->pausedCallEnded();
    if (g_debug.lines.empty() && DebugHookInstalled(L))
        uninstall(L);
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
        g_debug.step = {};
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
    g_debug.chunks.clear();
    g_debug.atLine.assign(g_debug.lines.empty() ? 0 : static_cast<std::size_t>(g_debug.lines.back()) + 1, 0);
    for (int line : g_debug.lines) {
        if (line > 0)
            g_debug.atLine[static_cast<std::size_t>(line)] = 1;
    }
    if (!L)
        return;
    const bool installed = DebugHookInstalled(L);
    if (g_debug.lines.empty()) {
        // A paused call may still step; its end takes the hook off.
        if (ScriptCallRunning())
            return;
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
    if (luaL_loadbuffer(L, text, length, "line") != 0) {
        ReportScriptError(L);
        *outcome = CallOutcome::Failed;
        return true;
    }
    // The levels of the paused thread as they were when the pause began.
    PushFrameEnvironment(L, g_debug.pausedThread, g_debug.selectedDepth); // [chunk env]
    lua_setfenv(L, -2);                                                  // [chunk]
    *outcome = HostCall(L, 0);
    if (g_debug.handler && g_debug.pausedThread)
        g_debug.handler->pausedFrameChanged();
    return true;
}

void SetBreakpointRules(std::vector<BreakpointRule> rules)
{
    if (rules == g_debug.rules)
        return;
    g_debug.rules = std::move(rules);
    ++g_debug.rulesGeneration;
    g_debug.ruleAt.clear();
    g_debug.passes.clear();
    for (const BreakpointRule& rule : g_debug.rules)
        g_debug.ruleAt[rule.line] = rule;
}

void SetBreakOnError(bool on)
{
    g_debug.breakOnError = on;
    SetHostErrorHandler(on ? pauseOnError : nullptr);
}

bool BreakOnError() { return g_debug.breakOnError; }
