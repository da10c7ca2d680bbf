#pragma once
// coroutine.resume and coroutine.wrap as the base library gives them, with
// one addition: while a coroutine runs, the host knows it is the running
// thread, so that a long call inside it can still be stopped.

struct lua_State;

// Puts them into the state's coroutine table (on the stack: nothing).
void OpenScriptCoroutines(lua_State* L);
