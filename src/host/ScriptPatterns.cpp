#include "host/ScriptPatterns.h"

#include <lua.hpp>

namespace {

const char kEscape = '%';

// The end of the single-character class at p, as the matcher reads it.
const char* classEnd(const char* p, const char* end)
{
    const char c = *p++;
    if (c == kEscape)
        return p < end ? p + 1 : p;
    if (c == '[') {
        if (p < end && *p == '^')
            ++p;
        // The first character is taken before looking for the closing bracket.
        do {
            if (p >= end)
                return end;
            if (*p++ == kEscape && p < end)
                ++p;
        } while (p < end && *p != ']');
        return p < end ? p + 1 : end;
    }
    return p;
}

struct Guarded {
    const char* name;
    bool hasPlain; // find's fourth argument turns the pattern off
};

const Guarded kGuarded[] = {
    {"find", true},
    {"match", false},
    {"gmatch", false},
    {"gsub", false},
};

// Upvalues: the library's function, and whether it takes the plain flag.
// The library's function runs in this same call, so its errors keep their
// position and its argument errors the function's name.
int guardedMatch(lua_State* L)
{
    const bool plain = lua_toboolean(L, lua_upvalueindex(2)) && lua_toboolean(L, 4);
    if (!plain && lua_isstring(L, 2)) {
        size_t length = 0;
        const char* pattern = lua_tolstring(L, 2, &length);
        if (PatternDepth(pattern, length) > kMaxPatternDepth)
            return luaL_error(L, "pattern too complex");
    }
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

} // namespace

int PatternDepth(const char* pattern, size_t length)
{
    const char* p = pattern;
    const char* const end = pattern + length;
    int depth = 0;
    if (p < end && *p == '^')
        ++p;
    while (p < end) {
        if (*p == '(' || *p == ')') {
            ++depth;
            ++p;
            continue;
        }
        if (*p == kEscape && p + 1 < end && p[1] == 'b') { // %bxy: no quantifier
            p = end - p > 4 ? p + 4 : end;
            continue;
        }
        if (*p == kEscape && p + 1 < end && p[1] == 'f') { // %f[set]: no quantifier
            p += 2;
            if (p < end)
                p = classEnd(p, end);
            continue;
        }
        p = classEnd(p, end);
        if (p < end && (*p == '*' || *p == '+' || *p == '-' || *p == '?')) {
            ++depth;
            ++p;
        }
    }
    return depth;
}

void OpenPatternGuard(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "string");  // [string]
    for (const Guarded& g : kGuarded) {
        lua_getfield(L, -1, g.name);              // [string f]
        lua_pushboolean(L, g.hasPlain);           // [string f plain]
        lua_pushcclosure(L, guardedMatch, 2);     // [string f']
        lua_setfield(L, -2, g.name);              // [string]
    }
    lua_pop(L, 1);                                // []
}
