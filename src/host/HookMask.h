#pragma once
// The mask bit that asks a Lua hook for an event: the watch and the debugger
// pass an event on only to hooks that asked for it.

#include <lua.hpp>

inline int HookMaskOf(int event)
{
    switch (event) {
    case LUA_HOOKCALL: return LUA_MASKCALL;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET: return LUA_MASKRET;
    case LUA_HOOKLINE: return LUA_MASKLINE;
    case LUA_HOOKCOUNT: return LUA_MASKCOUNT;
    default: return 0;
    }
}
