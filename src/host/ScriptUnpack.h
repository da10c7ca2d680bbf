#pragma once
// unpack as the base library gives it, except that a range too long for the
// stack is refused with "too many results to unpack", as later Lua versions
// do: Lua 5.1's check overflows for ranges near 2^31 and it then pushes
// values until the process dies.

struct lua_State;

// Puts it into the state's globals (on the stack: nothing).
void OpenScriptUnpack(lua_State* L);
