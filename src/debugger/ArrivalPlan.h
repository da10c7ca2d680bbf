#pragma once
// Where a function comes to its breakpoint, when nothing can turn it
// aside: its first instructions run straight (no jump, call or collection
// step) to the first instruction of a breakpoint's line, and it never
// comes back to a breakpoint's line after. The debugger's hook then counts
// that many instructions from the call, one event in place of the line
// hook's event at every line and its look at every instruction.
//
// Read from the function's prototype, whose layout is Lua 5.1's; it is
// checked once against the API on a state of its own (as FrameRecord.h
// is), and where it differs there are no plans.

#include <vector>

// Whether prototypes are read (false: no function has a plan).
bool ArrivalPlansReadable();

// Where a function comes to its breakpoint: the instruction (from 0; -1
// when it has no plan), the instruction pointer a hook there sees (the
// state's savedpc, one past it), and its line.
struct ArrivalPoint {
    int at = -1;
    const void* hookPc = nullptr;
    int line = 0;
};

// Where the Lua closure at closure (as lua_topointer gives it) comes to a
// line marked in atLine (by line). Only where ArrivalPlansReadable.
ArrivalPoint ArrivalOf(const void* closure, const std::vector<char>& atLine);

// The index of the instruction at pc, a saved instruction pointer of a
// frame that runs closure (savedpc: the instruction after the one that
// runs, in a hook); -1 when pc lies outside its code.
int InstructionIndex(const void* closure, const void* pc);
