#pragma once
// Lua 5.1's pattern matcher recurses once per quantified item and per
// capture bracket, with no bound, so a long enough pattern overflows the C
// stack and ends the process even inside pcall. The string library's four
// matching functions refuse such patterns with "pattern too complex", the
// error that later Lua versions give for the same bound.

#include <cstddef>

struct lua_State;

// Lua 5.2's bound on the matcher's depth.
inline constexpr int kMaxPatternDepth = 200;

// An upper bound on the matcher's recursion depth for the pattern.
int PatternDepth(const char* pattern, size_t length);

// Wraps string.find, match, gmatch and gsub. Expects the string library open.
void OpenPatternGuard(lua_State* L);
