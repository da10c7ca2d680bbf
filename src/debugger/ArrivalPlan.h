#pragma once
// Where a function comes to its breakpoints, so that the debugger's hook
// counts instructions to them in place of the line hook's event at every
// line and its look at every instruction. From each instruction, the plan
// knows the fewest that may run before the next point where the hook must
// look: a breakpoint's line begun, a return, or a step of the collector
// (which runs finalisers with hooks off: the count there is one, which an
// event lost to a finaliser keeps). A count of that many never runs past a
// breakpoint: where the way taken is longer, the event comes early and the
// count goes on from there. A call stops the count (its call event does):
// the callee's instructions are not the frame's, and its return counts on.
//
// A line is begun, as the line hook sees it, where its instruction is come
// to from another line or by a jump back. Where a breakpoint's instruction
// may be come to both ways (the line of a `for`, whose loop test is on it
// too), the instructions that may begin it are looked at as well, and the
// next event knows the way taken.
//
// Read from the function's prototype, whose layout is Lua 5.1's; it is
// checked once against the API on a state of its own (as FrameRecord.h
// is), and where it differs there are no plans.

#include "debugger/FrameRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Whether prototypes are read (false: no function has a plan).
bool ArrivalPlansReadable();

// What the hook does at one instruction. count: the count to set where a
// count event comes at it, before it runs, to the next point where the
// hook looks at the fewest (0: none, a call comes first; -1: the frame
// begins no breakpoint's line again). afterReturn: the same where a call
// it made returns; only a call instruction goes on with no step of the
// collector after its return, so the others look again at once. line: the
// breakpoint's line it begins, or 0; where it is mixed, only when come to
// from a gate (gateLine: the gate's own line, or 0 for no gate) by a way
// that begins it.
// fewest: the count where it is the next instruction to run, as count has
// it; loopTest: it is a numeric for's test, whose way can be read.
struct ArrivalStep {
    int count = -1;
    int afterReturn = -1;
    int line = 0;
    int gateLine = 0;
    int fewest = -1;
    bool mixed = false;
    bool loopTest = false;
};

// Where a function comes to its breakpoints: at, the first instruction
// that begins a breakpoint's line (from 0; -1 when it has no plan) and
// line, its line; firstCount, the count from the call to the first event
// (as ArrivalStep::count has it); the steps, by instruction, of the code of
// size instructions at code. The function's code stays where it is while
// it lives.
struct ArrivalPoint {
    int at = -1;
    int line = 0;
    int firstCount = 0;
    const void* code = nullptr;
    int size = 0;
    const ArrivalStep* step = nullptr;
    std::shared_ptr<const std::vector<ArrivalStep>> steps; // owns step
};

// Where the Lua closure at closure (as lua_topointer gives it) comes to a
// line marked in atLine (by line). Only where ArrivalPlansReadable.
ArrivalPoint ArrivalOf(const void* closure, const std::vector<char>& atLine);

// A count event came at the numeric for's test at index, of the frame that
// L runs: the count for the way it takes, read from the loop's own values,
// or count where they are not numbers.
int CountAfterLoopTest(lua_State* L, const ArrivalPoint& arrival, int index, int count);

// The prototype of the Lua closure at closure, which the plan is made of;
// null for a C function. Only where ArrivalPlansReadable.
const void* PrototypeOf(const void* closure);

// The instruction that runs, or ran last, in a frame of the plan's function
// whose saved instruction pointer is pc (one past it); -1 outside the code.
inline int RunsAt(const ArrivalPoint& arrival, const void* pc)
{
    const auto* code = static_cast<const std::uint32_t*>(arrival.code);
    const auto* at = static_cast<const std::uint32_t*>(pc);
    return at > code && at <= code + arrival.size ? int(at - code) - 1 : -1;
}

// The instruction that a hook of L's running frame, which runs the plan's
// function, stands at (it runs once the hook returns); -1 outside the code.
// Inline, as the plan's steps: the hook asks at every count event.
inline int StandsAt(lua_State* L, const ArrivalPoint& arrival)
{
    return RunsAt(arrival, RunningInstruction(L));
}
