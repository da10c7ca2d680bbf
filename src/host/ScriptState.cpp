#include "host/ScriptState.h"

#include "host/ScriptCoroutines.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptLoad.h"
#include "host/ScriptPatterns.h"
#include "host/ScriptMemory.h"
#include "host/ScriptOutput.h"
#include "host/ScriptUnpack.h"

#include <lua.hpp>

#include <cstdio>
#include <new>
#include <vector>

namespace {

const char kNoStateMessage[] = "Not enough memory for a Lua state.";

int openStateLibraries(lua_State* L)
{
    luaL_openlibs(L);
    OpenTextLoaders(L);
    OpenPatternGuard(L);
    lua_pushcfunction(L, ScriptPrint);           // [print]
    lua_setfield(L, LUA_GLOBALSINDEX, "print");  // []

    OpenScriptCoroutines(L);
    OpenScriptDebugHooks(L);
    OpenScriptUnpack(L);
    return 0;
}

struct GlobalCall {
    const char* name;
    std::initializer_list<double> numbers;
};

// Runs protected: the lookup can reach __index metamethods of the globals.
int callGlobal(lua_State* L)
{
    const auto* call = static_cast<const GlobalCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);                              // []
    lua_getfield(L, LUA_GLOBALSINDEX, call->name); // [f]
    for (double n : call->numbers)
        lua_pushnumber(L, n);                      // [f n...]
    lua_call(L, static_cast<int>(call->numbers.size()), 0);
    return 0;
}

} // namespace

lua_State* NewScriptState()
{
    lua_State* L = NewCappedState();
    if (!L) {
        std::fputs("orvane: not enough memory to create the Lua state\n", stderr);
        return nullptr;
    }
    if (lua_cpcall(L, openStateLibraries, nullptr) != 0) {
        std::fputs("orvane: not enough memory to open the Lua libraries\n", stderr);
        CloseCappedState(L);
        return nullptr;
    }
    return L;
}

void CloseScriptState(lua_State* L)
{
    CloseCappedState(L);
}

CallOutcome RunChunk(lua_State* L, const char* text, size_t length)
{
    if (!L) {
        SendScriptOutput(OUTPUT_ERROR, kNoStateMessage);
        return CallOutcome::Failed;
    }
    if (LoadTextBuffer(L, text, length, "line") != 0) { // [chunk] or [error]
        ReportScriptError(L);
        return CallOutcome::Failed;
    }
    return HostCall(L, 0);
}

CallOutcome CallScriptGlobal(lua_State* L, const char* name, std::initializer_list<double> numbers)
{
    if (!L) {
        SendScriptOutput(OUTPUT_ERROR, kNoStateMessage);
        return CallOutcome::Failed;
    }
    GlobalCall call{name, numbers};
    return HostCall(L, callGlobal, &call);
}

void ReportScriptError(lua_State* L)
{
    const char* text = nullptr;
    char buffer[64];
    static_assert(sizeof buffer >= LUAI_MAXNUMBER2STR);
    if (lua_type(L, -1) == LUA_TNUMBER) {
        // Formatted here as lua_tolstring would, since converting in the
        // state allocates and can run a finaliser outside any protection.
        std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, lua_tonumber(L, -1));
        text = buffer;
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        text = lua_tolstring(L, -1, nullptr);
    } else {
        // Named as later Lua versions name it. Its __tostring is not called:
        // it could fail, or run for ever where nothing can stop it.
        std::snprintf(buffer, sizeof buffer, "(error object is a %s value)", luaL_typename(L, -1));
        text = buffer;
    }
    SendScriptOutput(OUTPUT_ERROR, text);
    lua_settop(L, -2);
}

int ScriptPrint(lua_State* L)
{
    const int n = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "tostring"); // [args tostring]
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);                      // [args tostring tostring]
        lua_pushvalue(L, i);                       // [args tostring tostring arg]
        lua_call(L, 1, 1);                         // [args tostring s]
        const char* s = lua_tolstring(L, -1, nullptr);
        if (!s)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        bool sent = true;
        try {
            SendScriptOutput(OUTPUT_PRINT, s);
        } catch (const std::bad_alloc&) {
            sent = false;
        }
        if (!sent)
            return luaL_error(L, "not enough memory");
        lua_pop(L, 1);                             // [args tostring]
    }
    return 0;
}
