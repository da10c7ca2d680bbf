#include "host/ScriptDebugHooks.h"

#include "host/ScriptCall.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

namespace {

// The library's own functions are the same for every state: set once,
// before any script runs, and never handed to a script.
lua_CFunction g_librarySethook = nullptr;
lua_Hook g_libraryHook = nullptr; // what the library's sethook installs
ScriptHookLayer* g_layer = nullptr;

// The registry's copy of the library's table of hook functions by thread,
// whose key is private to the library.
const char kHookFunctionsKey = 'h';

void pushHookFunctions(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kHookFunctionsKey)); // [key]
    lua_rawget(L, LUA_REGISTRYINDEX);                                // [table?]
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);                                                   // []
    lua_createtable(L, 0, 1);                                        // [table]
    lua_pushlightuserdata(L, const_cast<char*>(&kHookFunctionsKey)); // [table key]
    lua_pushvalue(L, -2);                                            // [table key table]
    lua_rawset(L, LUA_REGISTRYINDEX);                                // [table]
}

lua_State* threadArgument(lua_State* L, int* arg)
{
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

int setHook(lua_State* L)
{
    int arg;
    lua_State* thread = threadArgument(L, &arg);
    RunningScriptWatchdog().scriptSetsHook(thread, [L, thread] {
        g_librarySethook(L);
        if (lua_gethook(thread))
            g_libraryHook = lua_gethook(thread);
    });
    if (g_layer)
        g_layer->scriptSetHook(thread);
    // The library has checked the arguments and cut the stack after a nil.
    pushHookFunctions(L);                   // [... functions]
    lua_pushlightuserdata(L, thread);       // [... functions thread]
    lua_pushvalue(L, arg + 1);              // [... functions thread hook]
    lua_rawset(L, -3);                      // [... functions]
    lua_pop(L, 1);                          // [...]
    return 0;
}

int getHook(lua_State* L)
{
    int arg;
    lua_State* thread = threadArgument(L, &arg);
    ScriptWatchdog::ScriptHook own = RunningScriptWatchdog().scriptHookOf(thread);
    if (g_layer)
        own = g_layer->scriptHookOf(thread, own);
    if (own.hook && own.hook != g_libraryHook) {
        lua_pushliteral(L, "external hook");
    } else {
        pushHookFunctions(L);               // [functions]
        lua_pushlightuserdata(L, thread);   // [functions thread]
        lua_rawget(L, -2);                  // [functions hook]
        lua_remove(L, -2);                  // [hook]
    }
    char mask[5];
    int i = 0;
    if (own.mask & LUA_MASKCALL)
        mask[i++] = 'c';
    if (own.mask & LUA_MASKRET)
        mask[i++] = 'r';
    if (own.mask & LUA_MASKLINE)
        mask[i++] = 'l';
    mask[i] = '\0';
    lua_pushstring(L, mask);
    lua_pushinteger(L, own.count);
    return 3;
}

const luaL_Reg kDebugHookFunctions[] = {
    {"sethook", setHook},
    {"gethook", getHook},
    {nullptr, nullptr},
};

} // namespace

void SetScriptHookLayer(ScriptHookLayer* layer) { g_layer = layer; }

void ScriptThreadCreated(lua_State* creator, lua_State* thread)
{
    if (g_layer)
        g_layer->threadCreated(creator, thread);
}

void ScriptThreadRuns(lua_State* thread)
{
    if (g_layer)
        g_layer->threadRuns(thread);
}

void OpenScriptDebugHooks(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");        // [debug]
    if (!g_librarySethook) {
        lua_getfield(L, -1, "sethook");                // [debug sethook]
        g_librarySethook = lua_tocfunction(L, -1);
        lua_pop(L, 1);                                 // [debug]
    }
    for (const luaL_Reg* f = kDebugHookFunctions; f->name; ++f) {
        lua_pushcfunction(L, f->func);                 // [debug f]
        lua_setfield(L, -2, f->name);                  // [debug]
    }
    lua_pop(L, 1);                                     // []
}
