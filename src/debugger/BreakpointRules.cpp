#include "debugger/BreakpointRules.h"

#include "debugger/FrameRecord.h"

#include "debugger/FrameInspector.h"
#include "debugger/RuleChunks.h"
#include "host/ScriptCall.h"
#include "host/ScriptOutput.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

static_assert(LUA_NOREF == -2);

namespace {

// Instructions of a rule's code between two looks for the user's stop.
constexpr int kStepsBetweenLooks = 10000;

void lookForAStop(lua_State* thread, lua_Debug*) { CheckScriptCallStop(thread); }

// Values a hook may push before it has to ask for room.
constexpr int kRoomInHook = LUA_MINSTACK - 4;

QByteArray errorText(lua_State* L)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    QByteArray error = text ? QByteArray(text, qsizetype(length)) : QByteArray("(error object is not a string)");
    lua_pop(L, 1);
    return error;
}

// What a rule's run left on L above top: nothing, or only the error.
void settle(lua_State* L, int top, int status)
{
    if (status != 0 && lua_gettop(L) > top + 1)
        lua_replace(L, top + 1);                                  // [error]
    lua_settop(L, status == 0 ? top : top + 1);
}

} // namespace

bool BreakpointRules::set(std::vector<BreakpointRule> rules)
{
    if (rules == m_rules)
        return false;
    m_rules = std::move(rules);
    for (Entry& entry : m_entries) {
        forget(entry.condition);
        forget(entry.log);
    }
    m_entries.clear();
    m_entryAt.clear();
    for (const BreakpointRule& rule : m_rules) {
        if (rule.line <= 0)
            continue;
        if (static_cast<std::size_t>(rule.line) >= m_entryAt.size())
            m_entryAt.resize(static_cast<std::size_t>(rule.line) + 1, -1);
        int& index = m_entryAt[static_cast<std::size_t>(rule.line)];
        if (index < 0) {
            index = int(m_entries.size());
            m_entries.emplace_back();
        }
        Entry& entry = m_entries[static_cast<std::size_t>(index)];
        entry.rule = rule;
        entry.condition = {};
        entry.condition.body = rule.condition;
        entry.condition.names = NamesInExpression(rule.condition);
        entry.quick = QuickCondition(rule.condition, entry.condition.names);
        LogMessageText log = SplitLogMessage(rule.logMessage);
        entry.logTexts = std::move(log.texts);
        entry.expressions = std::move(log.expressions);
        entry.log = {};
        entry.log.names = std::move(log.names);
        entry.log.prelude = std::move(log.prelude);
        entry.log.body = std::move(log.body);
    }
    return true;
}

void BreakpointRules::blockFreed(const void* block)
{
    // Every free of the state comes here while breakpoints are set.
    if (m_entries.empty() && m_registries.empty())
        return;
    for (Entry& entry : m_entries) {
        if (entry.condition.where.function == block)
            entry.condition.where.function = nullptr;
        if (entry.log.where.function == block)
            entry.log.where.function = nullptr;
    }
    const auto registry = std::find(m_registries.begin(), m_registries.end(), block);
    if (registry == m_registries.end())
        return;
    // A state's registry goes when the state is closed, and its refs with it.
    m_registries.erase(registry);
    const auto gone = [block](const Compiled& compiled) { return compiled.registry == block; };
    for (Entry& entry : m_entries) {
        for (Code* code : {&entry.condition, &entry.log})
            std::replace_if(std::begin(code->compiled), std::end(code->compiled), gone, Compiled{});
    }
    if (gone(m_evaluator)) {
        m_evaluator = {};
        m_evaluatorThread = nullptr;
    }
    std::erase_if(m_unused, gone);
}

void BreakpointRules::release(lua_State* L)
{
    const void* registry = L ? lua_topointer(L, LUA_REGISTRYINDEX) : nullptr;
    for (Entry& entry : m_entries) {
        forget(entry.condition);
        forget(entry.log);
    }
    if (m_evaluator.ref != kNoRef)
        m_unused.push_back(m_evaluator);
    m_evaluator = {};
    m_evaluatorThread = nullptr;
    if (L)
        dropUnused(L, registry);
    m_unused.clear();
    m_registries.clear();
}

// What was compiled for code goes with the next look at its state, and
// where its names lie is found again.
void BreakpointRules::forget(Code& code)
{
    for (Compiled& compiled : code.compiled) {
        if (compiled.ref != kNoRef)
            m_unused.push_back(compiled);
        compiled = {};
    }
    code.where.function = nullptr;
}

void BreakpointRules::keptIn(const void* registry)
{
    if (std::find(m_registries.begin(), m_registries.end(), registry) == m_registries.end())
        m_registries.push_back(registry);
}

// Pushes code compiled for the names in mask: 0, or the status with the
// error pushed. A chunk is kept by a reference in the registry of the state
// it was compiled in, a few sets of names at once, and compiled again for
// others.
int BreakpointRules::pushCompiled(lua_State* L, Code& code, unsigned mask)
{
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    for (const Compiled& kept : code.compiled) {
        if (kept.ref != kNoRef && kept.registry == registry && kept.mask == mask) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, kept.ref);
            return 0;
        }
    }
    dropUnused(L, registry);
    Compiled* place = std::find_if(std::begin(code.compiled), std::end(code.compiled),
                                   [](const Compiled& compiled) { return compiled.ref == kNoRef; });
    if (place == std::end(code.compiled)) {
        place = &code.compiled[code.nextShape];
        code.nextShape = (code.nextShape + 1) % kKeptShapes;
        if (place->registry == registry)
            luaL_unref(L, LUA_REGISTRYINDEX, place->ref);
        else
            m_unused.push_back(*place);
        *place = {};
    }
    // Compiled as a function of the names, which the chunk returns.
    const QByteArray chunk = RuleChunk(code.prelude, code.body, code.names, mask);
    int status = luaL_loadbuffer(L, chunk.constData(), size_t(chunk.size()), "=(breakpoint)");
    if (status == 0) {
        lua_State* thread = evaluator(L);
        lua_xmove(L, thread, 1);
        status = lua_pcall(thread, 0, 1, 0);
        lua_xmove(thread, L, 1);                                  // [f] or [error]
    }
    if (status != 0)
        return status;
    lua_pushvalue(L, -1);                                         // [f f]
    *place = {registry, luaL_ref(L, LUA_REGISTRYINDEX), mask};    // [f]
    keptIn(registry);
    return 0;
}

// A thread of the state's, with no hook, that runs the compiled rules: run
// in the hooked thread, their instructions would count towards the
// script's own count hook there.
lua_State* BreakpointRules::evaluator(lua_State* L)
{
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    if (m_evaluatorThread && m_evaluator.registry == registry)
        return m_evaluatorThread;
    if (m_evaluator.ref != kNoRef)
        m_unused.push_back(m_evaluator);
    lua_State* thread = lua_newthread(L);                         // [thread]
    // Not L's hooks, which it copied; its own look for a stop reaches a
    // rule that loops, since a thread's hooks run while another is in its.
    lua_sethook(thread, lookForAStop, LUA_MASKCOUNT, kStepsBetweenLooks);
    m_evaluator = {registry, luaL_ref(L, LUA_REGISTRYINDEX), 0};  // []
    m_evaluatorThread = thread;
    keptIn(registry);
    return thread;
}

// The chunks of rules that are gone, in this state.
void BreakpointRules::dropUnused(lua_State* L, const void* registry)
{
    std::erase_if(m_unused, [L, registry](const Compiled& compiled) {
        if (compiled.registry != registry)
            return false;
        luaL_unref(L, LUA_REGISTRYINDEX, compiled.ref);
        return true;
    });
}

// Where the names lie in the frame: the innermost local of each, else an
// upvalue; the rest are globals.
void BreakpointRules::locate(lua_State* L, lua_Debug* ar, const std::vector<QByteArray>& names, NameSlots& where)
{
    const int count = int(names.size());
    where = {};
    for (int i = 1;; ++i) {
        const char* name = lua_getlocal(L, ar, i); // [... value]
        if (!name)
            break;
        lua_pop(L, 1);
        // After the frame's locals come its temporaries; the for loop's own
        // locals are named in parentheses too, and are never meant.
        if (name[0] == '(') {
            if (name[1] == '*')
                break;
            continue;
        }
        for (int k = 0; k < count; ++k) {
            if (std::strcmp(names[k].constData(), name) == 0)
                where.local[k] = i;
        }
    }
    int missing = int(std::count(where.local, where.local + count, 0));
    if (missing == 0 || !lua_getinfo(L, "f", ar)) // [... fn]
        return;
    for (int i = 1; missing > 0; ++i) {
        const char* name = lua_getupvalue(L, -1, i); // [... fn value]
        if (!name)
            break;
        lua_pop(L, 1);
        for (int k = 0; k < count; ++k) {
            if (!where.local[k] && !where.upvalue[k] && std::strcmp(names[k].constData(), name) == 0) {
                where.upvalue[k] = i;
                where.anyUpvalue = true;
                --missing;
            }
        }
    }
    lua_pop(L, 1); // [...]
}

// index[k] is the stack index of the value of code's names[k], or 0 for a
// global. A local's value lies in the hook's own stack, which is its
// frame's; an upvalue's is pushed above top, and then it returns true.
// Where they lie is kept for the frame's function and instruction while
// frees are heard, since a freed function's address may come back as
// another's.
bool BreakpointRules::findNames(lua_State* L, lua_Debug* ar, Code& code, int top, int* index, bool heard)
{
    NameSlots& where = code.where;
    const bool keep = heard && ar->i_ci != 0 && FrameRecordsReadable();
    const void* function = keep ? FunctionInRecord(L, ar->i_ci) : nullptr;
    const void* pc = keep ? RunningInstruction(L) : nullptr;
    if (!keep || where.function != function || where.pc != pc) {
        locate(L, ar, code.names, where);
        where.function = function;
        where.pc = pc;
    }
    const int count = int(code.names.size());
    std::copy_n(where.local, count, index);
    if (!where.anyUpvalue || !lua_checkstack(L, kMaxNames + 1) || !lua_getinfo(L, "f", ar)) // [... fn]
        return false;
    for (int k = 0; k < count; ++k) {
        if (where.upvalue[k] && lua_getupvalue(L, top + 1, where.upvalue[k]))
            index[k] = lua_gettop(L);
    }
    return true;
}

// Calls code's chunk, compiled for those of its names that index finds in
// the frame, with their values, on the evaluator thread: 0 with its
// results on top there, or the status with the error on top of L.
int BreakpointRules::callCompiled(lua_State* L, Code& code, const int* index, int results, lua_State** ran)
{
    const int count = int(code.names.size());
    unsigned mask = 0;
    for (int k = 0; k < count; ++k) {
        if (index[k])
            mask |= 1u << k;
    }
    const int status = pushCompiled(L, code, mask);               // [... f]
    if (status != 0)
        return status;
    lua_State* thread = evaluator(L);
    if (!lua_checkstack(L, count) || !lua_checkstack(thread, count + 1 + results)) {
        lua_pop(L, 1);
        lua_pushliteral(L, "stack overflow");
        return LUA_ERRRUN;
    }
    int values = 0;
    for (int k = 0; k < count; ++k) {
        if (index[k]) {
            lua_pushvalue(L, index[k]);
            ++values;
        }
    }
    lua_xmove(L, thread, values + 1);                             // thread: [f values]
    if (const int failed = lua_pcall(thread, values, results, 0)) { // thread: [results] or [error]
        lua_xmove(thread, L, 1);                                  // [... error]
        lua_settop(thread, 0);
        return failed;
    }
    *ran = thread;
    return 0;
}

// Evaluates the condition in the frame: 0 with its truth in holds, or the
// status with the error on top.
int BreakpointRules::evaluate(lua_State* L, lua_Debug* ar, Entry& entry, bool* holds, bool heard)
{
    Code& code = entry.condition;
    if (code.names.size() > std::size_t(kMaxNames)) {
        const QByteArray chunk = "return " + entry.rule.condition;
        const int status = EvaluateInFrame(L, 0, evaluator(L), chunk.constData(), size_t(chunk.size()));
        if (status == 0) {
            *holds = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        return status;
    }
    const int top = lua_gettop(L);
    int index[kMaxNames];
    const bool pushed = findNames(L, ar, code, top, index, heard);
    const int compared = entry.quick.comparedName();
    if (compared >= 0 && !pushed && index[compared] > 0) {
        const int quick = entry.quick.decideCompared(L, index[compared]);
        if (quick >= 0) {
            *holds = quick > 0;
            return 0;
        }
    }
    if (entry.quick.quick()) {
        const int now = pushed ? lua_gettop(L) : top;
        const int quick = entry.quick.evaluate(L, index, now, pushed ? 0 : kRoomInHook);
        if (quick >= 0) {
            *holds = quick > 0;
            if (pushed) // the quick way leaves the stack as it found it
                lua_settop(L, top);
            return 0;
        }
    }
    lua_State* thread = nullptr;
    const int status = callCompiled(L, code, index, 1, &thread);
    if (status == 0) {
        *holds = lua_toboolean(thread, -1);
        lua_settop(thread, 0);
    }
    settle(L, top, status);
    return status;
}

// Puts the log message into m_logLine with each {expression}'s value as
// print shows it: 0, or the status with the error on top.
int BreakpointRules::formatLog(lua_State* L, lua_Debug* ar, Entry& entry, bool heard)
{
    m_logLine.resize(0); // its room is kept for the next pass
    m_logLine += entry.logTexts.front();
    const int count = int(entry.expressions.size());
    if (count == 0)
        return 0;
    if (entry.log.names.size() > std::size_t(kMaxNames))
        return formatLogInFrame(L, entry);
    const int top = lua_gettop(L);
    int index[kMaxNames];
    findNames(L, ar, entry.log, top, index, heard);
    lua_State* thread = nullptr;
    const int status = callCompiled(L, entry.log, index, count, &thread);
    if (status == 0) {
        const int first = lua_gettop(thread) - count + 1;
        for (int k = 0; k < count; ++k) {
            size_t length = 0;
            const char* value = lua_tolstring(thread, first + k, &length);
            if (value)
                m_logLine.append(value, qsizetype(length));
            else
                m_logLine += "nil";
            m_logLine += entry.logTexts[std::size_t(k) + 1];
        }
        lua_settop(thread, 0);
    }
    settle(L, top, status);
    return status;
}

// A message of more names than a chunk is made for: each expression
// compiled and run in an environment of the frame's names.
int BreakpointRules::formatLogInFrame(lua_State* L, const Entry& entry)
{
    lua_State* runner = evaluator(L);
    for (std::size_t k = 0; k < entry.expressions.size(); ++k) {
        const QByteArray chunk = "return tostring(" + entry.expressions[k] + ")";
        const int status = EvaluateInFrame(L, 0, runner, chunk.constData(), size_t(chunk.size()));
        if (status != 0)
            return status;
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        if (value)
            m_logLine.append(value, qsizetype(length));
        else
            m_logLine += "nil";
        lua_pop(L, 1);
        m_logLine += entry.logTexts[k + 1];
    }
    return 0;
}

BreakpointRules::Entry* BreakpointRules::entryAt(int line)
{
    if (line <= 0 || static_cast<std::size_t>(line) >= m_entryAt.size())
        return nullptr;
    const int index = m_entryAt[static_cast<std::size_t>(line)];
    return index < 0 ? nullptr : &m_entries[static_cast<std::size_t>(index)];
}

bool BreakpointRules::stops(lua_State* L, lua_Debug* ar, int line, QByteArray* reason, bool heard)
{
    Entry* entry = entryAt(line);
    if (!entry)
        return true;
    const BreakpointRule& rule = entry->rule;
    if (!rule.condition.isEmpty()) {
        bool holds = false;
        if (evaluate(L, ar, *entry, &holds, heard) != 0) {
            // Stopped by the user: the whole call goes, not only the rule.
            CheckScriptCallStop(L);
            *reason = "The condition failed: " + errorText(L);
            return true;
        }
        if (!holds)
            return false;
    }
    if (rule.hitCount > 0) {
        const int pass = ++entry->passes;
        if (rule.everyNth ? pass % rule.hitCount != 0 : pass != rule.hitCount)
            return false;
    }
    if (!rule.logMessage.isEmpty()) {
        if (formatLog(L, ar, *entry, heard) != 0) {
            CheckScriptCallStop(L);
            *reason = "The log message failed: " + errorText(L);
            return true;
        }
        SendScriptOutput(OUTPUT_PRINT, m_logLine.constData());
        return false;
    }
    return true;
}
