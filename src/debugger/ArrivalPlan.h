#pragma once
// Where a function comes to its breakpoint, when nothing but its own tests
// can turn it aside: its first instructions run forward (no loop, call or
// collection step) to the first instruction of a breakpoint's line, and it
// never comes back to a breakpoint's line after. The debugger's hook then
// counts from the call the fewest instructions that may run before the
// breakpoint or a return; where the tests on the way took a longer way,
// the event comes early and it counts on from there. One event, or a few,
// in place of the line hook's event at every line and its look at every
// instruction.
//
// Read from the function's prototype, whose layout is Lua 5.1's; it is
// checked once against the API on a state of its own (as FrameRecord.h
// is), and where it differs there are no plans.

#include <vector>

struct lua_State;

// Whether prototypes are read (false: no function has a plan).
bool ArrivalPlansReadable();

// Where a function comes to its breakpoint: the instruction (from 0; -1
// when it has no plan), the instruction pointer a hook there sees (the
// state's savedpc, one past it), and its line.
// firstCount: the count from the call to the first event. The function's
// code stays where it is while it lives.
struct ArrivalPoint {
    int at = -1;
    const void* hookPc = nullptr;
    int line = 0;
    int firstCount = 0;
    const void* code = nullptr;
};

// Where the Lua closure at closure (as lua_topointer gives it) comes to a
// line marked in atLine (by line). Only where ArrivalPlansReadable.
ArrivalPoint ArrivalOf(const void* closure, const std::vector<char>& atLine);

// The instruction a hook of L's running frame, which runs toward arrival,
// stands at; -1 where it is past the arrival or outside the code.
int StandsAt(lua_State* L, const ArrivalPoint& arrival);

// The count event of a frame that runs toward arrival came at instruction
// index, before the arrival and before it runs: the count to set for the
// next event; 0 where the frame returns there.
int CountOnFrom(const ArrivalPoint& arrival, int index);

// The index of the instruction at pc, a saved instruction pointer of a
// frame that runs closure (savedpc: the instruction after the one that
// runs, in a hook); -1 when pc lies outside its code.
int InstructionIndex(const void* closure, const void* pc);
