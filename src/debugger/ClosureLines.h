#pragma once
// Whether a function can hold a breakpoint, asked by the debugger's hook at
// every call and return: once known for a closure, the answer costs a
// lookup in a small array by the closure's address. An address is reused
// only after the collector frees the closure, and the state's allocator
// tells of every free first (ScriptMemory.h), which takes the answer away.

#include "debugger/ArrivalPlan.h"

#include <vector>

struct lua_State;
struct lua_Debug;

// What is known of the function of the frame ar describes (from
// lua_getstack or a hook). holds: 1 when it has lines among lines (sorted),
// 0 when not, -1 for a C function; a chunk's own lines count, not those of
// the functions it holds; any other function's span counts. arrival: the
// instruction at which it comes to its breakpoint when it has a plan
// (ArrivalPlan.h), else -1; atLine marks the same lines by line. generation
// names the lines: answers for other generations are not used. cached says
// whether L's frees are heard; plans are made only then.
struct FunctionLines {
    int holds = 0;
    ArrivalPoint arrival;
};
FunctionLines FunctionLinesOf(lua_State* L, lua_Debug& ar, const std::vector<int>& lines,
                              const std::vector<char>& atLine, int generation, bool cached);

// Every answer goes (the debugger is taken away or comes back).
void ForgetClosureLines();

// A block of a state's memory was freed (ScriptMemory.h): the answer for a
// closure there goes.
void ClosureLinesBlockFreed(const void* block);
