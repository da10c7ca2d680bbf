#include "debugger/FrameInspector.h"

#include "debugger/VarargMirror.h"
#include "host/ScriptCall.h"
#include "host/ScriptCallTraceback.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kEllipsis = "...";
// Room for an address as %p writes it.
constexpr int kAddressBytes = 32;
// A value whose __tostring the user stopped, or that was not shown after it.
constexpr const char* kStoppedText = "(tostring stopped)";

// At most kShownBytes of a text, with an ellipsis when cut.
QByteArray shownBytes(const char* text, size_t length)
{
    const size_t shown = std::min(length, size_t(FrameInspector::kShownBytes));
    return QByteArray(text, qsizetype(shown)) + (shown < length ? kEllipsis : "");
}

bool isTemporary(const char* name) { return name[0] == '('; }

// The flags of a Lua function's prototype that say how it takes varargs;
// the debug API of 5.1 does not give them, its dump's header does.
constexpr int kVarargIsVararg = 2;
constexpr int kVarargNeedsArg = 4; // 5.0's arg table, made when ... is not used
constexpr int kDumpHeaderBytes = 12;
constexpr int kDumpIntSizeAt = 7;
constexpr int kDumpSizeTSizeAt = 8;

struct DumpHead {
    QByteArray bytes;
    int flags = -1; // is_vararg once read
    int parameters = 0;
};

// Takes the dump up to the prototype's vararg byte, then stops it.
int readDumpHead(lua_State*, const void* data, size_t size, void* ud)
{
    auto* head = static_cast<DumpHead*>(ud);
    head->bytes.append(static_cast<const char*>(data), qsizetype(size));
    const QByteArray& b = head->bytes;
    if (b.size() < kDumpHeaderBytes)
        return 0;
    const int intSize = b[kDumpIntSizeAt];
    const int sizeTSize = b[kDumpSizeTSizeAt];
    if (sizeTSize != int(sizeof(size_t)))
        return 1;
    if (b.size() < kDumpHeaderBytes + sizeTSize)
        return 0;
    size_t sourceLength = 0;
    std::memcpy(&sourceLength, b.constData() + kDumpHeaderBytes, sizeof sourceLength);
    // The source, the first and last line, the upvalue and parameter counts.
    const qsizetype at = kDumpHeaderBytes + sizeTSize + qsizetype(sourceLength) + 2 * intSize + 2;
    if (b.size() <= at)
        return 0;
    head->flags = static_cast<unsigned char>(b[at]);
    head->parameters = static_cast<unsigned char>(b[at - 1]);
    return 1;
}

// True when the function on top of L takes ... and uses it: its varargs
// lie below the frame, where lua_getlocal of 5.1 does not reach.
bool hasUnreachableVarargs(lua_State* L, int* parameters)
{
    DumpHead head;
    lua_dump(L, readDumpHead, &head);
    *parameters = head.parameters;
    return head.flags >= 0 && (head.flags & kVarargIsVararg) && !(head.flags & kVarargNeedsArg);
}

int frameCount(lua_State* L) { return ScriptLevelCount(L, false); }

// A name of the frame whose depth (frames below and including it) is given,
// in thread: a local (the innermost of that name) or an upvalue.
struct FrameName {
    int local = 0;
    int upvalue = 0;
    lua_Debug ar{};
};

FrameName findFrameName(lua_State* thread, int depth, const char* name)
{
    FrameName found;
    const int level = frameCount(thread) - depth;
    if (level < 0 || !lua_getstack(thread, level, &found.ar))
        return found;
    for (int i = 1;; ++i) {
        const char* local = lua_getlocal(thread, &found.ar, i);
        if (!local)
            break;
        lua_pop(thread, 1);
        if (std::strcmp(local, name) == 0)
            found.local = i;
    }
    if (found.local || !lua_getinfo(thread, "f", &found.ar))
        return found;
    for (int i = 1;; ++i) {
        const char* upvalue = lua_getupvalue(thread, -1, i);
        if (!upvalue)
            break;
        lua_pop(thread, 1);
        if (std::strcmp(upvalue, name) == 0) {
            found.upvalue = i;
            break;
        }
    }
    lua_pop(thread, 1);
    return found;
}

// The metamethods of a frame's environment: upvalue 1 is the frame's depth,
// upvalue 2 its thread; names that are not the frame's are the globals.
lua_State* frameThread(lua_State* L) { return lua_tothread(L, lua_upvalueindex(2)); }
int frameDepth(lua_State* L) { return static_cast<int>(lua_tointeger(L, lua_upvalueindex(1))); }

int frameIndex(lua_State* L)
{
    lua_State* thread = frameThread(L);
    const char* name = lua_tostring(L, 2);
    if (name && thread) {
        FrameName found = findFrameName(thread, frameDepth(L), name);
        if (found.local) {
            lua_getlocal(thread, &found.ar, found.local);
            lua_xmove(thread, L, 1);
            return 1;
        }
        if (found.upvalue) {
            lua_getinfo(thread, "f", &found.ar);
            lua_getupvalue(thread, -1, found.upvalue);
            lua_remove(thread, -2);
            lua_xmove(thread, L, 1);
            return 1;
        }
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

int frameNewIndex(lua_State* L)
{
    lua_State* thread = frameThread(L);
    const char* name = lua_tostring(L, 2);
    if (name && thread) {
        FrameName found = findFrameName(thread, frameDepth(L), name);
        if (found.local) {
            lua_pushvalue(L, 3);
            lua_xmove(L, thread, 1);
            lua_setlocal(thread, &found.ar, found.local);
            return 0;
        }
        if (found.upvalue) {
            lua_getinfo(thread, "f", &found.ar);
            lua_pushvalue(L, 3);
            lua_xmove(L, thread, 1);
            lua_setupvalue(thread, -2, found.upvalue);
            lua_pop(thread, 1);
            return 0;
        }
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_settable(L, LUA_GLOBALSINDEX);
    return 0;
}

int protectedToString(lua_State* L)
{
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// A watch, run as a host call on a hook-free thread, so that Escape stops
// one that loops; its error is the watch's, never a red line.
struct WatchRun {
    FrameInspector* inspector;
    const QByteArray* expression;
    lua_State* frames; // the paused thread
    int depth;
    FrameInspector::Value value;
    bool ok = false;
};

int runWatch(lua_State* L)
{
    auto* run = static_cast<WatchRun*>(lua_touserdata(L, 1));
    const QByteArray chunk = "return " + *run->expression;
    int status = luaL_loadbuffer(L, chunk.constData(), size_t(chunk.size()), "watch");
    if (status == 0) {
        PushFrameEnvironment(L, run->frames, run->depth); // [f env]
        lua_setfenv(L, -2);                               // [f]
        status = lua_pcall(L, 0, 1, 0);
    }
    if (status != 0) {
        run->value.name = *run->expression;
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        run->value.text = text ? QByteArray(text, qsizetype(length)) : QByteArray();
        lua_pop(L, 1);
        return 0;
    }
    run->value = run->inspector->takeValue(L, *run->expression);
    run->ok = true;
    return 0;
}

// A read of the panel's, run as a host call on the runner thread.
struct ReadRun {
    const std::function<void(lua_State* thread)>* read;
};

int runReadCall(lua_State* L)
{
    const auto* run = static_cast<const ReadRun*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    (*run->read)(L);
    return 0;
}

} // namespace

FrameInspector::FrameInspector(lua_State* L, bool editorText, int pausedLevel)
    : m_L(L), m_editorText(editorText), m_pausedLevel(pausedLevel)
{
}

FrameInspector::~FrameInspector()
{
    for (int ref : m_refs)
        luaL_unref(m_L, LUA_REGISTRYINDEX, ref);
}

std::vector<FrameInspector::Frame> FrameInspector::frames()
{
    std::vector<Frame> frames;
    // A call of the host's runs on the main thread; its C frames below the
    // script's are the host's own, and not shown (a coroutine has none).
    const bool mainThread = lua_pushthread(m_L) == 1;
    lua_pop(m_L, 1);
    const int count = ScriptLevelCount(m_L, mainThread);
    lua_Debug ar;
    for (int level = 0; level < count && lua_getstack(m_L, level, &ar); ++level) {
        lua_getinfo(m_L, "nSl", &ar);
        Frame frame;
        frame.level = level;
        if (ar.name)
            frame.name = ar.name;
        else if (std::strcmp(ar.what, "main") == 0)
            frame.name = "main chunk";
        else if (ar.what[0] == 'C')
            frame.name = "C function";
        else
            frame.name = "function";
        frame.source = ar.short_src;
        frame.line = ar.currentline > 0 ? ar.currentline : 0;
        frame.editorLine = m_editorText && frame.line > 0 && ar.what[0] != 'C' && std::strcmp(ar.source, "line") == 0;
        frames.push_back(frame);
    }
    return frames;
}

lua_State* FrameInspector::runner()
{
    if (!m_runner) {
        m_runner = PushHookFreeThread(m_L);
        keep(m_L, -1);
        lua_pop(m_L, 1);
    }
    return m_runner;
}

void FrameInspector::runRead(const std::function<void(lua_State* thread)>& read)
{
    m_stopped = false;
    const int top = lua_gettop(m_L);
    ReadRun run{&read};
    HostCall(runner(), runReadCall, &run);
    // A read that failed halfway leaves the paused thread as it was.
    lua_settop(m_L, top);
    m_stopped = false;
}

FrameInspector::Value FrameInspector::takeValue(lua_State* thread, const QByteArray& name)
{
    Value value = valueAt(thread, name, -1);
    lua_pop(thread, 1);
    return value;
}

int FrameInspector::keep(lua_State* from, int index)
{
    lua_pushvalue(from, index);
    const int ref = luaL_ref(from, LUA_REGISTRYINDEX);
    m_refs.push_back(ref);
    return ref;
}

FrameInspector::Value FrameInspector::valueAt(lua_State* from, const QByteArray& name, int index)
{
    index = index < 0 ? lua_gettop(from) + index + 1 : index;
    Value value;
    value.name = name;
    value.type = lua_typename(from, lua_type(from, index));
    switch (lua_type(from, index)) {
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(from, index, &length);
        value.text = '"' + shownBytes(text, length) + '"';
        return value;
    }
    case LUA_TTABLE:
        value.table = keep(from, index);
        break;
    default:
        break;
    }
    showText(from, index, &value);
    return value;
}

// As the console's print shows it: tostring, which a metatable may change;
// a failing __tostring shows its error, one stopped by Escape says so. Once
// one is stopped, the rest of the read runs no __tostring: values without
// one still show.
void FrameInspector::showText(lua_State* from, int index, Value* value)
{
    if (m_stopped && luaL_getmetafield(from, index, "__tostring")) {
        lua_pop(from, 1);
        value->text = kStoppedText;
        return;
    }
    lua_State* thread = runner();
    const int top = lua_gettop(thread);
    lua_pushcfunction(thread, protectedToString);
    lua_pushvalue(from, index);
    if (from != thread)
        lua_xmove(from, thread, 1);
    int status = 0;
    {
        // The thread that runs, for the watch to reach a __tostring that loops.
        const ScriptThreadScope running(thread);
        status = lua_pcall(thread, 1, 1, 0);
    }
    size_t length = 0;
    const char* text = lua_tolstring(thread, -1, &length);
    if (status == 0 && text) {
        value->text = shownBytes(text, length);
    } else if (CurrentScriptCallMode() == ScriptCallMode::Stopping) {
        m_stopped = true;
        value->text = kStoppedText;
    } else if (status != 0 && text) {
        value->text = "(tostring failed: " + shownBytes(text, length) + ')';
    } else {
        value->text = "(tostring failed)";
    }
    lua_settop(thread, top);
}

std::vector<FrameInspector::Value> FrameInspector::variables(int level)
{
    std::vector<Value> values;
    runRead([&](lua_State*) { readVariables(level, values); });
    return values;
}

void FrameInspector::readVariables(int level, std::vector<Value>& values)
{
    lua_State* L = m_L;
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar))
        return;
    for (int i = 1;; ++i) {
        const char* name = lua_getlocal(L, &ar, i);
        if (!name)
            break;
        if (!isTemporary(name))
            values.push_back(valueAt(L, name, -1));
        lua_pop(L, 1);
    }
    lua_getinfo(L, "Sf", &ar);
    // A main chunk is vararg too, and the host passes it nothing.
    int parameters = 0;
    if (std::strcmp(ar.what, "Lua") == 0 && hasUnreachableVarargs(L, &parameters))
        values.push_back(varargsOf(ar, parameters));
    for (int i = 1;; ++i) {
        const char* name = lua_getupvalue(L, -1, i);
        if (!name)
            break;
        if (*name)
            values.push_back(valueAt(L, name, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// One row for them all, as print would list them; read through the mirror
// of the interpreter where it is sound (VarargMirror.h).
FrameInspector::Value FrameInspector::varargsOf(const lua_Debug& ar, int parameters)
{
    Value varargs;
    varargs.name = "...";
    varargs.type = "vararg";
    std::vector<VarargValue> read;
    if (!ReadVarargs(m_L, ar, parameters, kShownBytes, &read)) {
        varargs.text = "(not readable in Lua 5.1)";
        return varargs;
    }
    if (read.empty())
        varargs.text = "(none)";
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (i == std::size_t(kPageSize)) {
            varargs.text += ", " + QByteArray(kEllipsis);
            break;
        }
        const VarargValue& value = read[i];
        QByteArray text;
        switch (value.type) {
        case LUA_TNIL:
        case LUA_TBOOLEAN:
        case LUA_TNUMBER:
            // As the console shows them: through tostring.
            if (value.type == LUA_TNIL)
                lua_pushnil(m_L);
            else if (value.type == LUA_TBOOLEAN)
                lua_pushboolean(m_L, value.boolean);
            else
                lua_pushnumber(m_L, value.number);
            text = valueAt(m_L, {}, -1).text;
            lua_pop(m_L, 1);
            break;
        case LUA_TSTRING:
            text = '"' + value.text + (value.cut ? kEllipsis : "") + '"';
            break;
        default: {
            // Its address only, as tostring gives it without a __tostring.
            char address[kAddressBytes];
            std::snprintf(address, sizeof address, "%p", value.object);
            text = QByteArray(lua_typename(m_L, value.type)) + ": " + address;
            break;
        }
        }
        varargs.text += (i > 0 ? ", " : "") + text;
    }
    return varargs;
}

std::vector<FrameInspector::Value> FrameInspector::globals()
{
    lua_pushvalue(m_L, LUA_GLOBALSINDEX);
    const int table = keep(m_L, -1);
    lua_pop(m_L, 1);
    return tableEntries(table);
}

std::vector<FrameInspector::Value> FrameInspector::tableEntries(int table)
{
    std::vector<Value> values;
    // On the read's own thread: a __tostring that changes the table makes
    // lua_next fail there, not in the paused thread.
    runRead([&](lua_State* L) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, table); // [t]
        if (!lua_istable(L, -1))
            return;
        lua_pushnil(L); // [t nil]
        while (values.size() < size_t(kPageSize) && lua_next(L, -2)) { // [t k v]
            QByteArray key;
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t length = 0;
                const char* text = lua_tolstring(L, -2, &length);
                key = QByteArray(text, qsizetype(length));
            } else {
                // lua_tolstring would change a number key under lua_next.
                lua_pushvalue(L, -2);
                key = '[' + valueAt(L, {}, -1).text + ']';
                lua_pop(L, 1);
            }
            values.push_back(valueAt(L, key, -1));
            lua_pop(L, 1); // [t k]
        }
    });
    return values;
}

FrameInspector::Value FrameInspector::evaluate(const QByteArray& expression, int level, bool* ok)
{
    m_stopped = false;
    WatchRun run{this, &expression, m_L, frameCount(m_L) - level, {}};
    lua_State* thread = PushHookFreeThread(m_L); // [thread]
    const CallOutcome outcome = HostCall(thread, runWatch, &run);
    lua_pop(m_L, 1);
    m_stopped = false;
    if (outcome == CallOutcome::Aborted) {
        run.value = {};
        run.value.name = expression;
        run.value.text = "Script stopped.";
        run.ok = false;
    }
    *ok = run.ok;
    return run.value;
}

lua_State* PushHookFreeThread(lua_State* L)
{
    lua_State* thread = lua_newthread(L);
    lua_sethook(thread, nullptr, 0, 0); // it copied L's
    return thread;
}

void PushFrameEnvironment(lua_State* L, lua_State* thread, int depth)
{
    lua_createtable(L, 0, 0);                           // [env]
    lua_createtable(L, 0, 2);                           // [env mt]
    const lua_CFunction methods[] = {frameIndex, frameNewIndex};
    const char* const names[] = {"__index", "__newindex"};
    for (int i = 0; i < 2; ++i) {
        lua_pushinteger(L, depth);                      // [env mt depth]
        lua_pushthread(thread);                         // thread: [thread]
        lua_xmove(thread, L, 1);                        // [env mt depth thread]
        lua_pushcclosure(L, methods[i], 2);             // [env mt method]
        lua_setfield(L, -2, names[i]);                  // [env mt]
    }
    lua_setmetatable(L, -2);                            // [env]
}

int FrameDepth(lua_State* thread, int level) { return frameCount(thread) - level; }

int EvaluateInFrame(lua_State* L, int level, lua_State* runner, const char* text, std::size_t length)
{
    const int depth = frameCount(L) - level;
    int status = luaL_loadbuffer(runner, text, length, "=(breakpoint)");
    if (status == 0) {
        PushFrameEnvironment(runner, L, depth);
        lua_setfenv(runner, -2);
        status = lua_pcall(runner, 0, 1, 0);
    }
    lua_xmove(runner, L, 1);
    lua_settop(runner, 0);
    return status;
}
