#include "debugger/FrameInspector.h"

#include <lua.hpp>

#include <cstring>

namespace {

constexpr const char* kEllipsis = "...";

bool isTemporary(const char* name) { return name[0] == '('; }

// The frame at level as a frame of the paused thread counts levels, while
// the inspector's own calls run on top of it.
struct FrameRef {
    lua_State* thread;
    int depth; // frames below and including it
};

int frameCount(lua_State* L)
{
    lua_Debug ar;
    int total = 0;
    while (lua_getstack(L, total, &ar))
        ++total;
    return total;
}

// Looks a name up in the frame: locals first (the innermost of a name
// wins), then upvalues; pushes the value and returns true when found.
bool pushFrameName(lua_State* L, const FrameRef& frame, const char* name)
{
    lua_Debug ar;
    const int level = frameCount(L) - frame.depth;
    if (level < 0 || !lua_getstack(L, level, &ar))
        return false;
    int found = 0;
    for (int i = 1;; ++i) {
        const char* local = lua_getlocal(L, &ar, i);
        if (!local)
            break;
        if (std::strcmp(local, name) == 0) {
            if (found)
                lua_remove(L, -2);
            found = i;
        } else {
            lua_pop(L, 1);
        }
    }
    if (found)
        return true;
    if (!lua_getinfo(L, "f", &ar))
        return false;
    for (int i = 1;; ++i) {
        const char* upvalue = lua_getupvalue(L, -1, i);
        if (!upvalue)
            break;
        if (std::strcmp(upvalue, name) == 0) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return false;
}

// __index of a frame's environment: upvalue 1 is the frame's depth.
int frameIndex(lua_State* L)
{
    const FrameRef frame{L, static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)))};
    const char* name = lua_tostring(L, 2);
    if (name && pushFrameName(L, frame, name))
        return 1;
    lua_pushvalue(L, 2);
    lua_gettable(L, LUA_GLOBALSINDEX);
    return 1;
}

int protectedToString(lua_State* L)
{
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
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
    lua_Debug ar;
    for (int level = 0; lua_getstack(m_L, level, &ar); ++level) {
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

int FrameInspector::keep(int index)
{
    lua_pushvalue(m_L, index);
    const int ref = luaL_ref(m_L, LUA_REGISTRYINDEX);
    m_refs.push_back(ref);
    return ref;
}

FrameInspector::Value FrameInspector::valueAt(const QByteArray& name, int index)
{
    lua_State* L = m_L;
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    Value value;
    value.name = name;
    value.type = lua_typename(L, lua_type(L, index));
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        const size_t shown = length > size_t(kShownBytes) ? size_t(kShownBytes) : length;
        value.text = '"' + QByteArray(text, qsizetype(shown)) + (shown < length ? kEllipsis : "") + '"';
        return value;
    }
    case LUA_TTABLE:
        value.table = keep(index);
        break;
    default:
        break;
    }
    // As the console's print shows it: tostring, which a metatable may
    // change; a failing __tostring shows its error.
    lua_pushcfunction(L, protectedToString);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_isstring(L, -1)) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        const size_t shown = length > size_t(kShownBytes) ? size_t(kShownBytes) : length;
        value.text = QByteArray(text, qsizetype(shown)) + (shown < length ? kEllipsis : "");
    } else {
        value.text = "(tostring failed)";
    }
    lua_pop(L, 1);
    return value;
}

std::vector<FrameInspector::Value> FrameInspector::variables(int level)
{
    std::vector<Value> values;
    lua_State* L = m_L;
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar))
        return values;
    for (int i = 1;; ++i) {
        const char* name = lua_getlocal(L, &ar, i);
        if (!name)
            break;
        if (!isTemporary(name))
            values.push_back(valueAt(name, -1));
        lua_pop(L, 1);
    }
    lua_getinfo(L, "f", &ar);
    for (int i = 1;; ++i) {
        const char* name = lua_getupvalue(L, -1, i);
        if (!name)
            break;
        if (*name)
            values.push_back(valueAt(name, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return values;
}

std::vector<FrameInspector::Value> FrameInspector::globals()
{
    lua_pushvalue(m_L, LUA_GLOBALSINDEX);
    const int table = keep(-1);
    lua_pop(m_L, 1);
    return tableEntries(table);
}

std::vector<FrameInspector::Value> FrameInspector::tableEntries(int table)
{
    std::vector<Value> values;
    lua_State* L = m_L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, table); // [t]
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return values;
    }
    lua_pushnil(L); // [t nil]
    while (values.size() < size_t(kPageSize) && lua_next(L, -2)) { // [t k v]
        QByteArray key;
        if (lua_type(L, -2) == LUA_TSTRING) {
            key = lua_tostring(L, -2) == nullptr ? QByteArray() : QByteArray(lua_tostring(L, -2));
        } else {
            // lua_tolstring would change a number key under lua_next.
            lua_pushvalue(L, -2);
            key = '[' + valueAt({}, -1).text + ']';
            lua_pop(L, 1);
        }
        values.push_back(valueAt(key, -1));
        lua_pop(L, 1); // [t k]
    }
    lua_settop(L, lua_gettop(L) - (values.size() < size_t(kPageSize) ? 1 : 2));
    return values;
}

FrameInspector::Value FrameInspector::evaluate(const QByteArray& expression, int level, bool* ok)
{
    lua_State* L = m_L;
    const int top = lua_gettop(L);
    const QByteArray chunk = "return " + expression;
    Value value;
    value.name = expression;
    *ok = false;
    if (luaL_loadbuffer(L, chunk.constData(), size_t(chunk.size()), "watch") != 0) {
        value.text = lua_tostring(L, -1) ? QByteArray(lua_tostring(L, -1)) : QByteArray();
        lua_settop(L, top);
        return value;
    }
    // The frame's names first, then the globals.
    lua_createtable(L, 0, 0);                           // [f env]
    lua_createtable(L, 0, 1);                           // [f env mt]
    lua_pushinteger(L, frameCount(L) - level);          // [f env mt depth]
    lua_pushcclosure(L, frameIndex, 1);                 // [f env mt index]
    lua_setfield(L, -2, "__index");                     // [f env mt]
    lua_setmetatable(L, -2);                            // [f env]
    lua_setfenv(L, -2);                                 // [f]
    if (lua_pcall(L, 0, 1, 0) != 0) {
        value.text = lua_tostring(L, -1) ? QByteArray(lua_tostring(L, -1)) : QByteArray();
        lua_settop(L, top);
        return value;
    }
    value = valueAt(expression, -1);
    *ok = true;
    lua_settop(L, top);
    return value;
}
