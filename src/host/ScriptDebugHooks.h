#pragma once
// debug.sethook and debug.gethook as the debug library gives them, with the
// long-call watch in mind: setting a hook holds the watch off and hands the
// hook to it (a count hook is relayed, ScriptWatchdog.h), and gethook shows
// the script's own hook, never the watch's.

struct lua_State;

// Puts them into the state's debug table (on the stack: nothing).
void OpenScriptDebugHooks(lua_State* L);

#include "host/ScriptWatchdog.h"

// A layer that wraps the script's own hooks in a hook of its own (the
// debugger): it is told when the script has set a hook on a thread, and
// shows the script the hook the script set in place of its wrapper.
class ScriptHookLayer {
public:
    virtual ~ScriptHookLayer() = default;
    virtual void scriptSetHook(lua_State* thread) = 0;
    virtual ScriptWatchdog::ScriptHook scriptHookOf(lua_State* thread, const ScriptWatchdog::ScriptHook& installed) = 0;
    // A coroutine was made by creator, whose hook it copies; and a thread
    // is about to run again: a coroutine resumed (it may have been made
    // before the layer's hook was wanted), or the thread that resumed it,
    // once it has yielded or ended.
    virtual void threadCreated(lua_State* /*creator*/, lua_State* /*thread*/) {}
    virtual void threadRuns(lua_State* /*thread*/) {}
};

void SetScriptHookLayer(ScriptHookLayer* layer);

// The coroutine library tells the layers of its threads.
void ScriptThreadCreated(lua_State* creator, lua_State* thread);
void ScriptThreadRuns(lua_State* thread);
