#pragma once
// Whether a function can hold a breakpoint, asked by the debugger's hook at
// every call and return: once known for a closure, the answer costs a
// lookup in a small array by the closure's address. An address is reused
// only after the collector frees the closure, and the state's allocator
// tells of every free first (ScriptMemory.h), which takes the answer away.

#include "debugger/ArrivalPlan.h"
#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// The answer lives until the next question.
const FunctionLines& FunctionLinesOf(lua_State* L, lua_Debug& ar, const std::vector<int>& lines,
                                     const std::vector<char>& atLine, int generation, bool cached);

// The answers kept, by closure; inline below, since the hook asks at every
// call and most answers are kept.
namespace ClosureLinesKept {

struct Answer {
    const void* closure = nullptr;
    int generation = 0;
    FunctionLines known;
};

// Direct-mapped: a closure whose slot is taken is looked at again, which
// costs what a call cost before there was an array at all.
constexpr std::size_t kSlots = 1024;

// One GUI thread runs every script, so this is plain program state.
extern std::array<Answer, kSlots> g_answers;
// Whether frames' functions are read from their records (FrameRecord.h),
// and their prototypes for plans (ArrivalPlan.h).
extern bool g_readRecords;
extern bool g_readPlans;
// The answer where none is kept.
extern FunctionLines g_unkept;

inline std::size_t slotOf(const void* closure)
{
    // Blocks are 16-byte aligned; the bits above pick the slot.
    return (reinterpret_cast<std::uintptr_t>(closure) >> 4) % kSlots;
}

} // namespace ClosureLinesKept

// FunctionLinesOf, where the answer is kept: no call.
inline const FunctionLines& KnownFunctionLines(lua_State* L, lua_Debug& ar, const std::vector<int>& lines,
                                        const std::vector<char>& atLine, int generation, bool cached)
{
    using namespace ClosureLinesKept;
    if (cached && g_readRecords && ar.i_ci != 0) {
        const void* closure = FunctionInRecord(L, ar.i_ci);
        const Answer& answer = g_answers[slotOf(closure)];
        if (answer.closure == closure && answer.generation == generation)
            return answer.known;
    }
    return FunctionLinesOf(L, ar, lines, atLine, generation, cached);
}

// The plan of closure, where its answer for generation is kept and has one.
inline const ArrivalPoint* KeptArrival(const void* closure, int generation)
{
    using namespace ClosureLinesKept;
    const Answer& answer = g_answers[slotOf(closure)];
    if (answer.closure != closure || answer.generation != generation || answer.known.arrival.at < 0)
        return nullptr;
    return &answer.known.arrival;
}

// Every answer goes (the debugger is taken away or comes back).
void ForgetClosureLines();

// A block of a state's memory was freed (ScriptMemory.h): the answer for a
// closure there goes.
void ClosureLinesBlockFreed(const void* block);
