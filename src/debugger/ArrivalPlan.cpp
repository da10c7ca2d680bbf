#include "debugger/ArrivalPlan.h"

#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cstddef>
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

// A test decides whether the jump after it is taken; it runs no
// instruction of that jump's.
bool isTest(int op) { return op == Eq || op == Lt || op == Le || op == Test || op == TestSet; }

// Where a jump at pc lands; pc + 1 for the other instructions.
int targetOf(std::uint32_t i, int pc)
{
    const int op = opOf(i);
    return op == Jmp || op == ForLoop || op == ForPrep ? pc + 1 + jumpOf(i) : pc + 1;
}

// Where an instruction's own work stops the count: a return (the frame
// ends; a count left over looks where it fires), a call (its call event
// looks), or a step of the collector (the count is one there).
enum class Stop { None, Return, Call, Collect };

Stop stopOf(int op)
{
    switch (op) {
    case Return: case TailCall: return Stop::Return;
    case Call: case TForLoop: return Stop::Call;
    case NewTable: case Concat: case Closure: return Stop::Collect;
    default: return Stop::None;
    }
}

// The most instructions a plan is made for.
constexpr int kMostInstructions = 1 << 16;

constexpr int kNone = INT_MAX;
constexpr int kNever = -1;

// The instructions that may run after the one at pc, in the code of size
// instructions: false where a jump leaves the code.
bool successorsOf(const std::uint32_t* code, int size, int pc, int out[2], int* count)
{
    const std::uint32_t i = code[pc];
    const int op = opOf(i);
    *count = 0;
    const auto add = [&](int to) {
        out[(*count)++] = to;
        return to >= 0 && to < size;
    };
    if (isTest(op) || op == TForLoop) {
        // Its jump, which follows it, runs within it: it lands, or is skipped.
        if (pc + 1 >= size || opOf(code[pc + 1]) != Jmp)
            return false;
        return add(pc + 2) && add(pc + 2 + jumpOf(code[pc + 1]));
    }
    switch (op) {
    case Return: case TailCall: return true;
    case Jmp: case ForPrep: return add(pc + 1 + jumpOf(i));
    case ForLoop: return add(pc + 1 + jumpOf(i)) && add(pc + 1);
    case LoadBool: return add(cOf(i) != 0 ? pc + 2 : pc + 1);
    case SetList: return cOf(i) != 0 && add(pc + 1); // 0: a word of data follows
    default: return add(pc + 1);
    }
}

// Whether the way from the instruction at from to the one at to begins
// to's line, as the line hook sees it.
bool begins(const ProtoRecord& p, int from, int to)
{
    return p.lineInfo[to] != p.lineInfo[from] || to <= from;
}

const ProtoRecord* protoOf(const void* closure)
{
    const auto c = fieldAt<ClosureRecord>(closure, 0);
    if (c.isC)
        return nullptr;
    return static_cast<const ProtoRecord*>(c.proto);
}

// The index of the instruction at pc, a saved instruction pointer of a
// frame that runs closure; -1 when pc lies outside its code.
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

namespace {

// The ways between a function's instructions, both directions, and how
// each instruction is come to: a way begins its line where it comes from
// another line or jumps back; the call's first instruction is begun too.
struct Ways {
    std::vector<std::vector<int>> before;
    std::vector<char> begun, notBegun;
};

bool waysOf(const ProtoRecord& p, Ways* ways)
{
    const auto size = std::size_t(p.codeSize);
    ways->before.assign(size, {});
    ways->begun.assign(size, 0);
    ways->notBegun.assign(size, 0);
    ways->begun[0] = 1;
    for (int pc = 0; pc < p.codeSize; ++pc) {
        int next[2];
        int count = 0;
        if (!successorsOf(p.code, p.codeSize, pc, next, &count))
            return false;
        for (int k = 0; k < count; ++k) {
            const int to = next[k];
            ways->before[std::size_t(to)].push_back(pc);
            (begins(p, pc, to) ? ways->begun : ways->notBegun)[std::size_t(to)] = 1;
        }
    }
    return true;
}

// Marks, by instruction, those that the ones in queue may be come to from
// (queue grows to them); where stops, the way back ends there.
void markBack(const Ways& ways, std::vector<int>& queue, std::vector<int>& fewest, const std::vector<char>* stops)
{
    for (std::size_t k = 0; k < queue.size(); ++k) {
        const int pc = queue[k];
        for (int from : ways.before[std::size_t(pc)]) {
            if (fewest[std::size_t(from)] != kNone || (stops && (*stops)[std::size_t(from)]))
                continue;
            fewest[std::size_t(from)] = fewest[std::size_t(pc)] + 1;
            queue.push_back(from);
        }
    }
}

} // namespace

const void* PrototypeOf(const void* closure) { return protoOf(closure); }

int CountAfterLoopTest(lua_State* L, const ArrivalPoint& arrival, int index, int count)
{
    // As lvm.c's OP_FORLOOP: the index steps on, and loops while within
    // the limit; its three values are R(A), R(A+1), R(A+2).
    const std::uint32_t i = static_cast<const std::uint32_t*>(arrival.code)[index];
    const int a = int((i >> 6) & 0xff);
    const RecordedValue value = StackValueAt(L, a + 1);
    const RecordedValue limit = StackValueAt(L, a + 2);
    const RecordedValue step = StackValueAt(L, a + 3);
    if (value.type != LUA_TNUMBER || limit.type != LUA_TNUMBER || step.type != LUA_TNUMBER)
        return count;
    const double next = value.number + step.number;
    const bool loops = 0 < step.number ? next <= limit.number : limit.number <= next;
    return arrival.step[loops ? index + 1 + jumpOf(i) : index + 1].fewest;
}

ArrivalPoint ArrivalOf(const void* closure, const std::vector<char>& atLine)
{
    const ProtoRecord* record = protoOf(closure);
    if (!record)
        return {};
    const auto p = fieldAt<ProtoRecord>(record, 0);
    const int size = p.codeSize;
    Ways ways;
    if (size <= 0 || size > kMostInstructions || p.lineInfoSize != size || !waysOf(p, &ways))
        return {};
    const auto marked = [&](int pc) {
        const int line = p.lineInfo[pc];
        return line > 0 && std::size_t(line) < atLine.size() && atLine[std::size_t(line)];
    };
    // A breakpoint's instruction that is come to both ways (the loop test
    // on the line of a `for`) begins its line only after one of its gates,
    // the instructions that come to it so: the hook looks at them, and at
    // the next instruction knows the way taken.
    std::vector<char> beginning(std::size_t(size), 0), mixed(std::size_t(size), 0), gate(std::size_t(size), 0);
    int at = -1;
    for (int pc = 0; pc < size; ++pc) {
        beginning[std::size_t(pc)] = marked(pc) && ways.begun[std::size_t(pc)];
        mixed[std::size_t(pc)] = beginning[std::size_t(pc)] && ways.notBegun[std::size_t(pc)];
        if (beginning[std::size_t(pc)] && at < 0)
            at = pc;
    }
    if (at < 0)
        return {};
    std::vector<char> calls(std::size_t(size), 0);
    std::vector<int> fewest(std::size_t(size), kNone), queue;
    for (int pc = 0; pc < size; ++pc) {
        for (int from : ways.before[std::size_t(pc)]) {
            if (mixed[std::size_t(pc)] && begins(p, from, pc))
                gate[std::size_t(from)] = 1;
        }
        calls[std::size_t(pc)] = stopOf(opOf(p.code[pc])) == Stop::Call;
    }
    // Fewest instructions from each one (itself included) to the next
    // point where the hook looks, found back from those points; a call's
    // count stops at its call event (a call that is a gate is looked at
    // when it returns).
    for (int pc = 0; pc < size; ++pc) {
        const bool looks = (beginning[std::size_t(pc)] && !mixed[std::size_t(pc)])
            || (gate[std::size_t(pc)] && !calls[std::size_t(pc)]) || stopOf(opOf(p.code[pc])) == Stop::Collect;
        if (looks) {
            fewest[std::size_t(pc)] = 1;
            queue.push_back(pc);
        }
    }
    markBack(ways, queue, fewest, &calls);
    // Whether a breakpoint's line may be begun again from each one, calls
    // or not: where none may, the frame needs no look any more.
    std::vector<int> reach(std::size_t(size), kNone);
    queue.clear();
    for (int pc = 0; pc < size; ++pc) {
        if (beginning[std::size_t(pc)]) {
            reach[std::size_t(pc)] = 0;
            queue.push_back(pc);
        }
    }
    markBack(ways, queue, reach, nullptr);
    auto steps = std::make_shared<std::vector<ArrivalStep>>(std::size_t(size));
    for (int pc = 0; pc < size; ++pc) {
        int next[2];
        int count = 0;
        successorsOf(p.code, size, pc, next, &count);
        int least = kNone;
        bool again = false;
        for (int k = 0; k < count; ++k) {
            least = std::min(least, fewest[std::size_t(next[k])]);
            again = again || reach[std::size_t(next[k])] != kNone;
        }
        ArrivalStep& step = (*steps)[std::size_t(pc)];
        step.line = beginning[std::size_t(pc)] ? p.lineInfo[pc] : 0;
        step.mixed = mixed[std::size_t(pc)];
        step.gateLine = gate[std::size_t(pc)] ? p.lineInfo[pc] : 0;
        if (reach[std::size_t(pc)] != kNone)
            step.fewest = fewest[std::size_t(pc)] == kNone ? 0 : fewest[std::size_t(pc)];
        if (!again)
            continue; // it needs no look any more: -1 both
        const int after = least == kNone ? 0 : least;
        const int op = opOf(p.code[pc]);
        switch (stopOf(op)) {
        case Stop::Return: case Stop::Call: step.count = 0; break;
        case Stop::Collect: step.count = 1; break; // the next instruction looks again
        case Stop::None: step.count = gate[std::size_t(pc)] ? 1 : after; break;
        }
        step.afterReturn = op == Call && !gate[std::size_t(pc)] ? after : 1;
        // Where it is a gate, the next event must come at once either way.
        step.loopTest = op == ForLoop && !gate[std::size_t(pc)];
    }
    const int first = reach[0] == kNone ? kNever : fewest[0] == kNone ? 0 : fewest[0];
    const ArrivalStep* step = steps->data();
    return {at, p.lineInfo[at], first, p.code, size, step, std::move(steps)};
}
