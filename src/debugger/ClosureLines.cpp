#include "debugger/ClosureLines.h"

#include "debugger/ArrivalPlan.h"
#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

using namespace ClosureLinesKept;

namespace ClosureLinesKept {

std::array<Answer, kSlots> g_answers;
bool g_readRecords = false;
bool g_readPlans = false;
FunctionLines g_unkept;

} // namespace ClosureLinesKept

namespace {

// Plans by prototype, shared by the closures of one function: a function
// made afresh at every pass, or two whose answers share a slot, would
// otherwise have its plan made again at each call. Direct-mapped as the
// answers are, and taken away as the prototype is freed.
struct KeptPlan {
    const void* proto = nullptr;
    int generation = 0;
    ArrivalPoint plan;
};

constexpr std::size_t kPlanSlots = 256;

std::array<KeptPlan, kPlanSlots> g_plans;

std::size_t planSlotOf(const void* proto)
{
    return (reinterpret_cast<std::uintptr_t>(proto) >> 4) % kPlanSlots;
}

ArrivalPoint planOf(const void* closure, const std::vector<char>& atLine, int generation)
{
    const void* proto = PrototypeOf(closure);
    if (!proto)
        return {};
    KeptPlan& kept = g_plans[planSlotOf(proto)];
    if (kept.proto != proto || kept.generation != generation)
        kept = {proto, generation, ArrivalOf(closure, atLine)};
    return kept.plan;
}

bool anyLineIn(const std::vector<int>& lines, int first, int last)
{
    const auto it = std::lower_bound(lines.begin(), lines.end(), first);
    return it != lines.end() && *it <= last;
}

// A chunk spans the whole text, so its own lines are asked for: a
// breakpoint in one of its functions is not one of the chunk's. A chunk is
// looked at once per closure, so the table this makes costs nothing that
// matters.
bool chunkHoldsLine(lua_State* L, lua_Debug& ar, const std::vector<int>& lines)
{
    if (!lua_getinfo(L, "L", &ar) || !lua_istable(L, -1)) {
        lua_pop(L, 1);
        return !lines.empty();
    }
    bool holds = false;
    for (int line : lines) {
        lua_rawgeti(L, -1, line);
        holds = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (holds)
            break;
    }
    lua_pop(L, 1);
    return holds;
}

int linesHeld(lua_State* L, lua_Debug& ar, const std::vector<int>& lines)
{
    if (!lua_getinfo(L, "S", &ar))
        return 1;
    if (ar.what[0] == 'C')
        return -1;
    if (std::strcmp(ar.what, "main") == 0)
        return chunkHoldsLine(L, ar, lines) ? 1 : 0;
    return anyLineIn(lines, ar.linedefined, ar.lastlinedefined) ? 1 : 0;
}

} // namespace

const FunctionLines& FunctionLinesOf(lua_State* L, lua_Debug& ar, const std::vector<int>& lines,
                                     const std::vector<char>& atLine, int generation, bool cached)
{
    if (!cached) {
        g_unkept = {linesHeld(L, ar, lines), {}};
        return g_unkept;
    }
    const void* closure = g_readRecords && ar.i_ci != 0 ? FunctionInRecord(L, ar.i_ci) : FrameFunction(L, ar);
    Answer& answer = g_answers[slotOf(closure)];
    if (answer.closure != closure || answer.generation != generation) {
        const int holds = linesHeld(L, ar, lines);
        const bool planned = holds > 0 && closure && g_readPlans;
        answer = {closure, generation, {holds, planned ? planOf(closure, atLine, generation) : ArrivalPoint{}}};
    }
    return answer.known;
}


void ForgetClosureLines()
{
    g_answers.fill({});
    g_plans.fill({});
    g_readRecords = FrameRecordsReadable();
    g_readPlans = g_readRecords && ArrivalPlansReadable();
}

void ClosureLinesBlockFreed(const void* block)
{
    Answer& answer = g_answers[slotOf(block)];
    if (answer.closure == block)
        answer.closure = nullptr;
    KeptPlan& kept = g_plans[planSlotOf(block)];
    if (kept.proto == block)
        kept = {};
}
