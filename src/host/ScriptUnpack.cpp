#include "host/ScriptUnpack.h"

#include <lua.hpp>

#include <climits>

namespace {

int unpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    const int e = luaL_opt(L, luaL_checkint, 3, luaL_getn(L, 1));
    if (i > e)
        return 0; // empty range
    // Counted without overflow: e - i can be as large as UINT_MAX.
    const unsigned n = static_cast<unsigned>(e) - static_cast<unsigned>(i);
    if (n >= INT_MAX || !lua_checkstack(L, static_cast<int>(n + 1)))
        return luaL_error(L, "too many results to unpack");
    lua_rawgeti(L, 1, i); // push arg[i]
    while (i < e)         // push arg[i + 1...e], never past e = INT_MAX
        lua_rawgeti(L, 1, ++i);
    return static_cast<int>(n + 1);
}

const luaL_Reg kUnpackFunctions[] = {
    {"unpack", unpack},
    {nullptr, nullptr},
};

} // namespace

void OpenScriptUnpack(lua_State* L)
{
    for (const luaL_Reg* f = kUnpackFunctions; f->name; ++f) {
        lua_pushcfunction(L, f->func);            // [f]
        lua_setfield(L, LUA_GLOBALSINDEX, f->name); // []
    }
}
