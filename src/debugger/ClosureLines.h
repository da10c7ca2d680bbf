#pragma once
// Whether a function can hold a breakpoint, asked by the debugger's hook at
// every call and return: once known for a closure, the answer costs a
// lookup in a small array by the closure's address. An address is reused
// only after the collector frees the closure, and the state's allocator
// tells of every free first (ScriptMemory.h), which takes the answer away.

#include <vector>

struct lua_State;
struct lua_Debug;

// 1 when the function of the frame ar describes (from lua_getstack or a
// hook) has lines among lines (sorted), 0 when not, -1 for a C function.
// A chunk's own lines count, not those of the functions it holds; any other
// function's span counts. generation names the lines: answers for other
// generations are not used. cached says whether L's frees are heard.
int FunctionHoldsLine(lua_State* L, lua_Debug& ar, const std::vector<int>& lines, int generation, bool cached);

// Every answer goes (the debugger is taken away or comes back).
void ForgetClosureLines();

// A block of a state's memory was freed (ScriptMemory.h): the answer for a
// closure there goes.
void ClosureLinesBlockFreed(const void* block);
