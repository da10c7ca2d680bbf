#include "debugger/ArrivalPlan.h"

#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <cstddef>
#include <algorithm>
#include <cstdint>

namespace {

using FrameRecordLayout::fieldAt;

// Lua 5.1's closure and prototype, as lobject.h lays them out. Only read.
struct ClosureRecord {
    void* next;
    unsigned char type;
    unsigned char marked;
    unsigned char isC;
    unsigned char upvalueCount;
    void* gcList;
    void* environment;
    const void* proto;
};

struct ProtoRecord {
    void* next;
    unsigned char type;
    unsigned char marked;
    const void* constants;
    const std::uint32_t* code;
    const void* protos;
    const int* lineInfo;
    const void* localVars;
    const void* upvalueNames;
    const void* source;
    int upvalueNameCount;
    int constantCount;
    int codeSize;
    int lineInfoSize;
    int protoCount;
    int localVarCount;
    int lineDefined;
    int lastLineDefined;
    void* gcList;
    unsigned char upvalueCount;
    unsigned char parameterCount;
    unsigned char isVararg;
    unsigned char maxStack;
};

constexpr int kProtoType = LUA_TTHREAD + 1;

// lopcodes.h's numbering and fields.
enum Op {
    Move, LoadK, LoadBool, LoadNil, GetUpval, GetGlobal, GetTable, SetGlobal, SetUpval, SetTable, NewTable, Self,
    Add, Sub, Mul, Div, Mod, Pow, Unm, Not, Len, Concat, Jmp, Eq, Lt, Le, Test, TestSet, Call, TailCall, Return,
    ForLoop, ForPrep, TForLoop, SetList, Close, Closure, Vararg
};

int opOf(std::uint32_t i) { return int(i & 0x3f); }
int cOf(std::uint32_t i) { return int((i >> 14) & 0x1ff); }
int jumpOf(std::uint32_t i) { return int(i >> 14) - 131071; }

// Runs on with no call and no step of the collector (which runs
// finalisers with hooks off, whose instructions would use up the count).
// A metamethod may still call: its call event ends the plan.
bool straight(std::uint32_t i)
{
    switch (opOf(i)) {
    case Move: case LoadK: case LoadBool: case LoadNil: case GetUpval: case GetGlobal: case GetTable:
    case SetGlobal: case SetUpval: case SetTable: case Self: case Add: case Sub: case Mul: case Div: case Mod:
    case Pow: case Unm: case Not: case Len: case Close: case Vararg: case Jmp:
        return true;
    default:
        return false;
    }
}

// A test decides whether the jump after it is taken; it runs no
// instruction of that jump's.
bool isTest(int op) { return op == Eq || op == Lt || op == Le || op == Test || op == TestSet; }

// Where a jump at pc lands; pc + 1 for the other instructions.
int targetOf(std::uint32_t i, int pc)
{
    const int op = opOf(i);
    return op == Jmp || op == ForLoop || op == ForPrep ? pc + 1 + jumpOf(i) : pc + 1;
}

// The instruction run after the one at pc, which is no test.
int nextOf(std::uint32_t i, int pc)
{
    if (opOf(i) == LoadBool && cOf(i) != 0)
        return pc + 2;
    return opOf(i) == Jmp ? pc + 1 + jumpOf(i) : pc + 1;
}

// The most instructions before the arrival that a plan looks through.
constexpr int kMostBefore = 256;

// How many instructions run at the fewest from pc on (itself included) to
// a return or the arrival at, through whichever way each test takes. The
// way is forward, so each instruction's figure follows from those after.
// A count of that many never runs past the arrival: where the way taken is
// longer, the event comes before it and the count goes on from there.
int fewestFrom(const std::uint32_t* code, int from, int at)
{
    int fewest[kMostBefore + 1];
    const auto after = [&](int pc) { return fewest[pc - from]; };
    for (int pc = at; pc >= from; --pc) {
        const std::uint32_t i = code[pc];
        const int op = opOf(i);
        int steps = 1;
        if (pc == at || op == Return)
            steps = 1;
        else if (isTest(op)) // its jump is not run: it lands, or the test skips it
            steps = 1 + std::min(after(pc + 2), after(pc + 2 + jumpOf(code[pc + 1])));
        else
            steps = 1 + after(nextOf(i, pc));
        fewest[pc - from] = steps;
    }
    return fewest[0];
}

const ProtoRecord* protoOf(const void* closure)
{
    const auto c = fieldAt<ClosureRecord>(closure, 0);
    if (c.isC)
        return nullptr;
    return static_cast<const ProtoRecord*>(c.proto);
}

// The check: two functions of a chunk of its own, read through their
// records and through the API, and a count from the call of one that must
// stand at the first instruction of its second line.
const char kCheckChunk[] = "local function f(x, y)\n"         // 1
                           "  local z = x * y\n"              // 2
                           "  return z\n"                     // 3
                           "end\n"                            // 4
                           "local function g(n)\n"            // 5
                           "  local s = 0\n"                  // 6
                           "  for i = 1, n do s = s + i end\n" // 7
                           "  return s\n"                     // 8
                           "end\n"                            // 9
                           "f(2, 3) g(3)\n";                  // 10

struct Check {
    bool agrees = true;
    int functions = 0;
    const void* counted = nullptr; // f, while its count runs
    bool arrived = false;
};

Check* g_check = nullptr;

bool firstAgrees(const ProtoRecord& p)
{
    if (p.codeSize != 3 || p.lineInfoSize != 3 || p.parameterCount != 2 || p.isVararg != 0)
        return false;
    const int ops[] = {Mul, Return, Return};
    const int lines[] = {2, 3, 4};
    for (int pc = 0; pc < 3; ++pc) {
        if (opOf(p.code[pc]) != ops[pc] || p.lineInfo[pc] != lines[pc])
            return false;
    }
    return true;
}

bool loopAgrees(const ProtoRecord& p)
{
    if (p.codeSize != p.lineInfoSize || p.codeSize < 4 || p.codeSize > 16 || p.parameterCount != 1)
        return false;
    for (int pc = 0; pc < p.codeSize; ++pc) {
        if (opOf(p.code[pc]) != ForPrep)
            continue;
        const int loop = targetOf(p.code[pc], pc);
        return loop > pc && loop < p.codeSize && opOf(p.code[loop]) == ForLoop
            && targetOf(p.code[loop], loop) == pc + 1 && p.lineInfo[pc] == 7 && p.lineInfo[loop] == 7;
    }
    return false;
}

void checkHook(lua_State* L, lua_Debug* ar)
{
    Check& check = *g_check;
    if (ar->event == LUA_HOOKCOUNT) {
        const int at = InstructionIndex(check.counted, RunningInstruction(L)) - 1;
        check.arrived = at == 1 && lua_getinfo(L, "l", ar) && ar->currentline == 3;
        check.counted = nullptr;
        lua_sethook(L, checkHook, LUA_MASKCALL, 0);
        return;
    }
    if (!lua_getinfo(L, "Sf", ar)) {
        check.agrees = false;
        return;
    }
    const void* closure = lua_topointer(L, -1);
    lua_pop(L, 1);
    if (ar->what[0] != 'L')
        return;
    const auto c = fieldAt<ClosureRecord>(closure, 0);
    if (c.type != LUA_TFUNCTION || c.isC != 0 || !c.proto) {
        check.agrees = false;
        return;
    }
    const auto p = fieldAt<ProtoRecord>(c.proto, 0);
    if (p.type != kProtoType || p.lineDefined != ar->linedefined || p.lastLineDefined != ar->lastlinedefined) {
        check.agrees = false;
        return;
    }
    ++check.functions;
    if (ar->linedefined == 1) {
        check.agrees = check.agrees && firstAgrees(p);
        check.counted = closure;
        lua_sethook(L, checkHook, LUA_MASKCALL | LUA_MASKCOUNT, 2);
    } else if (ar->linedefined == 5) {
        check.agrees = check.agrees && loopAgrees(p);
    }
}

bool plansAgree()
{
    if (!FrameRecordsReadable())
        return false;
    Check check;
    g_check = &check;
    const bool ran = RunCheckChunk(kCheckChunk, checkHook, LUA_MASKCALL);
    g_check = nullptr;
    return ran && check.agrees && check.functions == 2 && check.arrived;
}

enum class Readable { Unknown, Yes, No };
Readable g_readable = Readable::Unknown;

} // namespace

bool ArrivalPlansReadable()
{
    if (g_readable == Readable::Unknown)
        g_readable = plansAgree() ? Readable::Yes : Readable::No;
    return g_readable == Readable::Yes;
}

ArrivalPoint ArrivalOf(const void* closure, const std::vector<char>& atLine)
{
    const ProtoRecord* record = protoOf(closure);
    if (!record)
        return {};
    const auto p = fieldAt<ProtoRecord>(record, 0);
    const int size = p.codeSize;
    if (size <= 0 || p.lineInfoSize != size)
        return {};
    const auto marked = [&](int pc) {
        const int line = p.lineInfo[pc];
        return line > 0 && std::size_t(line) < atLine.size() && atLine[std::size_t(line)];
    };
    int at = 0;
    for (; at < size && !marked(at); ++at) {
        const int op = opOf(p.code[at]);
        // A test's jump follows it.
        const bool test = isTest(op) && at + 1 < size && opOf(p.code[at + 1]) == Jmp;
        if (!test && op != Return && !straight(p.code[at]))
            return {};
    }
    if (at == size || at > kMostBefore)
        return {};
    // Before it, every way leads forward, to the arrival at the furthest.
    for (int pc = 0; pc < at; ++pc) {
        const std::uint32_t i = p.code[pc];
        const int op = opOf(i);
        const bool skips = isTest(op) || (op == LoadBool && cOf(i) != 0);
        const int target = op == Jmp ? pc + 1 + jumpOf(i) : skips ? pc + 2 : pc + 1;
        if (target <= pc || target > at)
            return {};
    }
    // The line's run of instructions; after it, no other marked one and no
    // jump back into it or before it, so that it comes once per call.
    const int line = p.lineInfo[at];
    int end = at;
    while (end < size && p.lineInfo[end] == line)
        ++end;
    for (int pc = at; pc < size; ++pc) {
        const int target = targetOf(p.code[pc], pc);
        if ((pc >= end && marked(pc)) || (target < end && target <= pc))
            return {};
    }
    return {at, p.code + at + 1, line, fewestFrom(p.code, 0, at), p.code};
}

int StandsAt(lua_State* L, const ArrivalPoint& arrival)
{
    const auto* code = static_cast<const std::uint32_t*>(arrival.code);
    const auto* pc = static_cast<const std::uint32_t*>(RunningInstruction(L));
    return pc > code && pc <= code + arrival.at + 1 ? int(pc - code) - 1 : -1;
}

int CountOnFrom(const ArrivalPoint& arrival, int index)
{
    const auto* code = static_cast<const std::uint32_t*>(arrival.code);
    if (opOf(code[index]) == Return)
        return 0;
    return fewestFrom(code, index, arrival.at) - 1; // it runs already
}

int InstructionIndex(const void* closure, const void* pc)
{
    const ProtoRecord* record = protoOf(closure);
    if (!record || !pc)
        return -1;
    const auto p = fieldAt<ProtoRecord>(record, 0);
    const auto* at = static_cast<const std::uint32_t*>(pc);
    if (at < p.code || at > p.code + p.codeSize)
        return -1;
    return int(at - p.code);
}
