#pragma once
// The string library's pattern functions on the host's own copy of Lua 5.1's
// matcher (ScriptMatcher.h), whose recursion has a bound: a pattern deep
// enough to overflow the library's C stack fails with "pattern too complex"
// instead of ending the process, and every other pattern matches as in lua5.1.

struct lua_State;

// Replaces string.find, match, gmatch, gsub and gfind (the same function as
// gmatch, as Lua 5.1 keeps it). Expects the string library open; the string
// metatable's __index is that same table.
void OpenPatternGuard(lua_State* L);
