#include "debugger/BreakpointRules.h"

#include "debugger/FrameRecord.h"

#include "debugger/FrameInspector.h"
#include "host/ScriptCall.h"
#include "host/ScriptOutput.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

static_assert(LUA_NOREF == -2);

namespace {

// Instructions of a rule's code between two looks for the user's stop.
constexpr int kStepsBetweenLooks = 10000;

void lookForAStop(lua_State* thread, lua_Debug*) { CheckScriptCallStop(thread); }

// Names beyond these leave a condition to the slower environment of the
// frame, which finds every name.
// Values a hook may push before it has to ask for room.
constexpr int kRoomInHook = LUA_MINSTACK - 4;


bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The level of a long bracket opening at at ("[[", "[==["), or -1.
int longBracketAt(const QByteArray& text, qsizetype at)
{
    if (text[at] != '[')
        return -1;
    qsizetype i = at + 1;
    while (i < text.size() && text[i] == '=')
        ++i;
    return i < text.size() && text[i] == '[' ? int(i - at - 1) : -1;
}

qsizetype skipLongBracket(const QByteArray& text, qsizetype at, int level)
{
    const QByteArray close = ']' + QByteArray(level, '=') + ']';
    const qsizetype end = text.indexOf(close, at + level + 2);
    return end < 0 ? text.size() : end + close.size();
}

qsizetype skipQuoted(const QByteArray& text, qsizetype at)
{
    const char quote = text[at];
    qsizetype i = at + 1;
    while (i < text.size() && text[i] != quote)
        i += text[i] == '\\' ? 2 : 1;
    return i + 1;
}

// The names an expression may read as variables: every name that is not a
// keyword, a field after "." or a method after ":"; strings and comments
// hold none. More than it means is harmless, since only the frame's
// variables among them are passed.
std::vector<QByteArray> namesIn(const QByteArray& text)
{
    std::vector<QByteArray> names;
    char before = 0; // the last character that is not a space
    char beforeThat = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        if (c == '-' && next < text.size() && text[next] == '-') {
            const int level = next + 1 < text.size() ? longBracketAt(text, next + 1) : -1;
            next = level >= 0 ? skipLongBracket(text, next + 1, level) : text.indexOf('\n', i);
            if (next < 0)
                break;
            i = next; // a comment is not a token
            continue;
        }
        if (c == '"' || c == '\'') {
            next = skipQuoted(text, i);
        } else if (const int level = longBracketAt(text, i); level >= 0) {
            next = skipLongBracket(text, i, level);
        } else if (isNameStart(c) || std::isdigit(static_cast<unsigned char>(c))) {
            while (next < text.size() && isNameChar(text[next]))
                ++next;
            const QByteArray word = text.mid(i, next - i);
            const bool field = (before == '.' && beforeThat != '.') || before == ':';
            if (isNameStart(c) && !field && !IsLuaKeyword(word) && std::find(names.begin(), names.end(), word) == names.end())
                names.push_back(word);
        }
        next = std::min(next, text.size());
        beforeThat = before;
        before = text[next - 1];
        i = next;
    }
    return names;
}

QByteArray errorText(lua_State* L)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    QByteArray error = text ? QByteArray(text, qsizetype(length)) : QByteArray("(error object is not a string)");
    lua_pop(L, 1);
    return error;
}

// The log message with each {expression} replaced by its value as print
// shows it; false with the error when one fails. They run on runner, a
// hook-free thread.
bool formatLog(lua_State* L, lua_State* runner, const QByteArray& message, QByteArray* text)
{
    QByteArray out;
    qsizetype at = 0;
    while (at < message.size()) {
        const qsizetype open = message.indexOf('{', at);
        const qsizetype close = open < 0 ? -1 : message.indexOf('}', open);
        if (close < 0) {
            out += message.mid(at);
            break;
        }
        out += message.mid(at, open - at);
        const QByteArray expression = "return tostring(" + message.mid(open + 1, close - open - 1) + ")";
        if (EvaluateInFrame(L, 0, runner, expression.constData(), size_t(expression.size())) != 0) {
            *text = errorText(L);
            return false;
        }
        size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        out += value ? QByteArray(value, qsizetype(length)) : QByteArray("nil");
        lua_pop(L, 1);
        at = close + 1;
    }
    *text = out;
    return true;
}

QByteArray chunkOf(const QByteArray& condition, const std::vector<QByteArray>& names, unsigned mask)
{
    QByteArray chunk;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (mask & (1u << k))
            chunk += (chunk.isEmpty() ? "" : ", ") + names[k];
    }
    return "return function(" + chunk + ") return " + condition + " end";
}

} // namespace

bool BreakpointRules::set(std::vector<BreakpointRule> rules)
{
    if (rules == m_rules)
        return false;
    m_rules = std::move(rules);
    for (const Entry& entry : m_entries) {
        if (entry.compiled.ref != LUA_NOREF)
            m_unused.push_back(entry.compiled);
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
        entry.names = namesIn(rule.condition);
        entry.quick = QuickCondition(rule.condition, entry.names);
        entry.where.function = nullptr;
    }
    return true;
}

void BreakpointRules::blockFreed(const void* block)
{
    // Every free of the state comes here while breakpoints are set.
    if (m_entries.empty() && m_unused.empty() && !m_evaluator.registry)
        return;
    // A state's registry goes when the state is closed, and its refs with it.
    for (Entry& entry : m_entries) {
        if (entry.compiled.registry == block)
            entry.compiled = {};
        if (entry.where.function == block)
            entry.where.function = nullptr;
    }
    if (m_evaluator.registry == block)
        m_evaluator = {};
    std::erase_if(m_unused, [block](const Compiled& compiled) { return compiled.registry == block; });
}

void BreakpointRules::release(lua_State* L)
{
    const void* registry = L ? lua_topointer(L, LUA_REGISTRYINDEX) : nullptr;
    for (Entry& entry : m_entries) {
        if (entry.compiled.ref != kNoRef)
            m_unused.push_back(entry.compiled);
        entry.compiled = {};
        entry.where.function = nullptr;
    }
    if (m_evaluator.ref != kNoRef)
        m_unused.push_back(m_evaluator);
    m_evaluator = {};
    if (L)
        dropUnused(L, registry);
    m_unused.clear();
}

// Pushes the condition compiled for the names in mask: 0, or the status
// with the error pushed. A chunk is kept by a reference in the registry of
// the state it was compiled in, and compiled again for other names.
int BreakpointRules::pushCompiled(lua_State* L, Entry& entry, unsigned mask)
{
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    Compiled& compiled = entry.compiled;
    if (compiled.ref != LUA_NOREF && compiled.registry == registry && compiled.mask == mask) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, compiled.ref);
        return 0;
    }
    dropUnused(L, registry);
    if (compiled.ref != LUA_NOREF && compiled.registry == registry)
        luaL_unref(L, LUA_REGISTRYINDEX, compiled.ref);
    compiled = {};
    // Compiled as a function of the names, which the chunk returns.
    const QByteArray chunk = chunkOf(entry.rule.condition, entry.names, mask);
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
    compiled = {registry, luaL_ref(L, LUA_REGISTRYINDEX), mask};  // [f]
    return 0;
}

// A thread of the state's, with no hook, that runs the compiled conditions:
// run in the hooked thread, their instructions would count towards the
// script's own count hook there.
lua_State* BreakpointRules::evaluator(lua_State* L)
{
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    if (m_evaluator.ref != kNoRef && m_evaluator.registry == registry) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_evaluator.ref);       // [thread]
        lua_State* thread = lua_tothread(L, -1);
        lua_pop(L, 1);
        return thread;
    }
    if (m_evaluator.ref != kNoRef)
        m_unused.push_back(m_evaluator);
    lua_State* thread = lua_newthread(L);                         // [thread]
    // Not L's hooks, which it copied; its own look for a stop reaches a
    // rule that loops, since a thread's hooks run while another is in its.
    lua_sethook(thread, lookForAStop, LUA_MASKCOUNT, kStepsBetweenLooks);
    m_evaluator = {registry, luaL_ref(L, LUA_REGISTRYINDEX), 0};  // []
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

// index[k] is the stack index of names[k]'s value, or 0 for a global. A
// local's value lies in the hook's own stack, which is its frame's; an
// upvalue's is pushed above top, and then it returns true. Where they lie is kept for the frame's
// function and instruction while frees are heard, since a freed function's
// address may come back as another's.
bool BreakpointRules::findNames(lua_State* L, lua_Debug* ar, Entry& entry, int top, int* index, bool heard)
{
    NameSlots& where = entry.where;
    const bool keep = heard && ar->i_ci != 0 && FrameRecordsReadable();
    const void* function = keep ? FunctionInRecord(L, ar->i_ci) : nullptr;
    const void* pc = keep ? RunningInstruction(L) : nullptr;
    if (!keep || where.function != function || where.pc != pc) {
        locate(L, ar, entry.names, where);
        where.function = function;
        where.pc = pc;
    }
    const int count = int(entry.names.size());
    std::copy_n(where.local, count, index);
    if (!where.anyUpvalue || !lua_checkstack(L, kMaxNames + 1) || !lua_getinfo(L, "f", ar)) // [... fn]
        return false;
    for (int k = 0; k < count; ++k) {
        if (where.upvalue[k] && lua_getupvalue(L, top + 1, where.upvalue[k]))
            index[k] = lua_gettop(L);
    }
    return true;
}

// Evaluates the condition in the frame: 0 with its truth in holds, or the
// status with the error on top.
int BreakpointRules::evaluate(lua_State* L, lua_Debug* ar, Entry& entry, bool* holds, bool heard)
{
    const std::vector<QByteArray>& names = entry.names;
    const int count = int(names.size());
    if (count > kMaxNames) {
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
    const bool pushed = findNames(L, ar, entry, top, index, heard);
    if (entry.quick.quick()) {
        const int now = pushed ? lua_gettop(L) : top;
        const int quick = entry.quick.evaluate(L, index, now, pushed ? 0 : kRoomInHook);
        if (quick >= 0) {
            *holds = quick > 0;
            if (pushed)
                lua_settop(L, top);
            return 0;
        }
    }
    unsigned mask = 0;
    for (int k = 0; k < count; ++k) {
        if (index[k])
            mask |= 1u << k;
    }
    int status = pushCompiled(L, entry, mask);                    // [... f]
    if (status == 0 && lua_checkstack(L, count)) {
        int values = 0;
        for (int k = 0; k < count; ++k) {
            if (index[k]) {
                lua_pushvalue(L, index[k]);
                ++values;
            }
        }
        lua_State* thread = evaluator(L);
        lua_xmove(L, thread, values + 1);                         // thread: [f values]
        status = lua_pcall(thread, values, 1, 0);                 // thread: [value]
        if (status == 0)
            *holds = lua_toboolean(thread, -1);
        lua_xmove(thread, L, 1);                                  // [... value]
        lua_settop(thread, 0);
    }
    if (lua_gettop(L) > top + 1)
        lua_replace(L, top + 1);                                  // [value or error]
    lua_settop(L, status == 0 ? top : top + 1);
    return status;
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
        QByteArray text;
        if (!formatLog(L, evaluator(L), rule.logMessage, &text)) {
            CheckScriptCallStop(L);
            *reason = "The log message failed: " + text;
            return true;
        }
        SendScriptOutput(OUTPUT_PRINT, text.constData());
        return false;
    }
    return true;
}
