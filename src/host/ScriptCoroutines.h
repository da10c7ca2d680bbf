#pragma once
// coroutine.create, resume and wrap as the base library gives them, with
// two additions: while a coroutine runs, the host knows it is the running
// thread, so that a long call inside it can still be stopped; and a new
// coroutine gets its creator's own hook, never the long-call watch's.

struct lua_State;

// Puts them into the state's coroutine table (on the stack: nothing).
void OpenScriptCoroutines(lua_State* L);
