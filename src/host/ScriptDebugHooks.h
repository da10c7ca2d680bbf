#pragma once
// debug.sethook and debug.gethook as the debug library gives them, with the
// long-call watch in mind: setting a hook holds the watch off and hands the
// hook to it (a count hook is relayed, ScriptWatchdog.h), and gethook shows
// the script's own hook, never the watch's.

struct lua_State;

// Puts them into the state's debug table (on the stack: nothing).
void OpenScriptDebugHooks(lua_State* L);
