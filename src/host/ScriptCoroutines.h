#pragma once
// coroutine.create, resume and wrap as the base library gives them, with
// three additions: while a coroutine runs, the host knows it is the running
// thread, so that a long call inside it can still be stopped, and which
// thread resumed it (the profiler's stacks go on there); a new coroutine gets
// its creator's own hook, never the long-call watch's; and the hook layers
// (the debugger) hear of new and resumed coroutines.

struct lua_State;

// The coroutine of a function that coroutine.wrap made, at index of L; null
// for any other value. A wrapped coroutine that failed keeps its frames.
lua_State* WrappedCoroutine(lua_State* L, int index);

// Puts them into the state's coroutine table (on the stack: nothing).
void OpenScriptCoroutines(lua_State* L);

// The thread that resumed co and waits for it to yield or end; null when co
// is not a coroutine that runs now (the main thread, a suspended one).
lua_State* ResumerOf(lua_State* co);
