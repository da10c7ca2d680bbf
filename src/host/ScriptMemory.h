#pragma once
// The memory of a script state: an allocator that refuses to grow a state
// beyond a cap, so that exhaustion is Lua's own "not enough memory" error
// and not the kernel's out-of-memory killer.

#include <cstddef>

struct lua_State;

// The smaller of half the physical memory and 4 GB.
size_t DefaultScriptMemoryCap();

// The cap every state's allocator checks at each growth.
size_t ScriptMemoryCap();

// Lowers the cap for tests and fuzzers; 0 puts the default back. It holds
// for states that exist already as well as new ones.
void SetScriptMemoryCap(size_t bytes);

// A bare state with the capped allocator and a panic function; null when
// even that cannot be had.
lua_State* NewCappedState();

// Closes a state made by NewCappedState and frees its bookkeeping.
void CloseCappedState(lua_State* L);

// The state's next growth fails, once: Lua then raises its memory error.
void FailNextGrowth(lua_State* L);

// Bytes the state holds now.
size_t ScriptMemoryInUse(lua_State* L);

// Told of each block a capped state frees, before the block can be had
// again: what is known of an object at that address (the debugger's answers
// by closure) goes with it. One at a time; null: none.
using ScriptFreeListener = void (*)(void* block);
void SetScriptFreeListener(ScriptFreeListener listener);

// Whether L's frees reach the listener (it was made by NewCappedState).
bool FreesAreHeard(lua_State* L);
