#pragma once
// coroutine.create, resume and wrap as the base library gives them, with
// three additions: while a coroutine runs, the host knows it is the running
// thread, so that a long call inside it can still be stopped, and which
// thread resumed it (the profiler's stacks go on there); a new coroutine gets
// its creator's own hook, never the long-call watch's; and the hook layers
// (the debugger) hear of new and resumed coroutines.

#include <array>

struct lua_State;

// The coroutine of a function that coroutine.wrap made, at index of L; null
// for any other value. A wrapped coroutine that failed keeps its frames.
lua_State* WrappedCoroutine(lua_State* L, int index);

// coroutine.resume remembers the coroutines it found dead of an error, as
// long as each raised the error of the one before again (the pattern
// `if not ok then error(err, 0) end`), at most this many: the last chain.
// Remembered only on failure; a coroutine is kept alive until the next.
constexpr int kKeptFailedCoroutines = 4;
using FailedCoroutines = std::array<lua_State*, kKeptFailedCoroutines>;

// Those coroutines when the value at index of L is their error raised
// again (the same value, or its text after a position such as error(err)
// and assert put before it), the one it was first raised in first, null
// after the last; all null otherwise. They are forgotten either way.
// Allocates nothing.
FailedCoroutines TakeFailedCoroutines(lua_State* L, int index);

// Puts them into the state's coroutine table (on the stack: nothing).
void OpenScriptCoroutines(lua_State* L);

// The thread that resumed co and waits for it to yield or end; null when co
// is not a coroutine that runs now (the main thread, a suspended one).
lua_State* ResumerOf(lua_State* co);
