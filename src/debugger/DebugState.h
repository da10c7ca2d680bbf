#pragma once
// What the debugger's hook knows, shared by its events (DebugEvents.cpp)
// and the calls that set it up (DebugHook.cpp). One GUI thread runs every
// call, so this is plain program state.

#include "debugger/BreakpointRules.h"
#include "debugger/DebugHook.h"
#include "debugger/StepTarget.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <QByteArray>

#include <optional>
#include <unordered_map>
#include <vector>

namespace DebugHookState {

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
    // The running frame, when it counts its way to its breakpoints
    // (ArrivalPlan.h): its number (i_ci; 0: none), its function, and the
    // count set (0: none, a call comes first).
    int arrivalFrame = 0;
    const void* arrivalClosure = nullptr;
    int arrivalCount = 0;
    // The gate of a breakpoint's line that the counting frame stands at or
    // has just run (ArrivalStep): its instruction and line; -1: none.
    int gateAt = -1;
    int gateLine = 0;
};

void debugHook(lua_State* L, lua_Debug* ar);

class HookLayer : public ScriptHookLayer {
public:
    void scriptSetHook(lua_State* thread) override;
    ScriptHook scriptHookOf(lua_State* thread, const ScriptHook& installed) override;
    void threadCreated(lua_State* creator, lua_State* thread) override;
    void threadRuns(lua_State* thread) override;
};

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
    unsigned pauses = 0; // counted up at each, so that an event sees one began
    bool breakOnError = false;
    bool pausedInCall = false; // the outermost call has paused
    lua_State* pausedThread = nullptr;
    int selectedDepth = 0; // of the frame console lines run in
    StepTarget step;
    BreakpointRules rules;
    HookLayer layer;
    bool hearingFrees = false;
};

extern DebugState g_debug;

inline bool stepping() { return g_debug.step.active(); }

inline bool needed() { return !g_debug.lines.empty() || stepping(); }

inline bool isLua(const lua_Debug& ar) { return ar.what[0] != 'C'; }

ThreadHooks& lookUpHooks(lua_State* L);

// Inline: every event asks, and most come from the thread asked last.
inline ThreadHooks& hooksOf(lua_State* L)
{
    return L == g_debug.lastThread ? *g_debug.lastHooks : lookUpHooks(L);
}

void forgetThread(lua_State* L);
void hearFrees(lua_State* L, bool on);
bool editorText();
// Whether the line hook must be on while the frame at level runs.
bool frameWantsLines(lua_State* L, int level);
void followLines(lua_State* L, ThreadHooks& hooks, bool lines);
void leaveEveryLine(ThreadHooks& hooks);
// The script's own hook back in place of this one.
void uninstall(lua_State* L);
ThreadHooks& adopt(lua_State* L, bool hasFrames);
// Pauses with the frame at level of L on line; then follows what the user
// chose. running is the thread that runs (L unless L is a coroutine that
// failed).
void pauseAt(lua_State* L, int level, int line, const QByteArray& reason = {}, lua_State* running = nullptr);

} // namespace DebugHookState
