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
        answer = {closure, generation, {holds, planned ? ArrivalOf(closure, atLine) : ArrivalPoint{}}};
    }
    return answer.known;
}


void ForgetClosureLines()
{
    g_answers.fill({});
    g_readRecords = FrameRecordsReadable();
    g_readPlans = g_readRecords && ArrivalPlansReadable();
}

void ClosureLinesBlockFreed(const void* block)
{
    Answer& answer = g_answers[slotOf(block)];
    if (answer.closure == block)
        answer.closure = nullptr;
}
