// What the traceback of every red line costs: a call that does not fail
// pays only for its message handler's push (taken from the registry, never
// made anew), against a call with no handler; a failing call pays for the
// traceback it keeps. The host's whole call is timed for scale.

#include "host/ScriptCall.h"
#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

namespace {

const char kScript[] = "function Tick(x, y) local s = x + y end\n"
                       "local function inner(n) error('tick ' .. n) end\n"
                       "local function outer(n) inner(n) end\n"
                       "function FailingTick(x, y) outer(x) end\n";
const char kHandlerKey = 0;

int passOn(lua_State*) { return 1; }

lua_State* gameState()
{
    lua_State* L = NewScriptState();
    luaL_dostring(L, kScript);
    lua_pushlightuserdata(L, const_cast<char*>(&kHandlerKey));
    lua_pushcfunction(L, passOn);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return L;
}

void pushTick(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "Tick");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
}

// A protected call as the host made it before: no message handler.
void BM_CallWithoutHandler(benchmark::State& state)
{
    lua_State* L = gameState();
    for (auto _ : state) {
        pushTick(L);
        benchmark::DoNotOptimize(lua_pcall(L, 2, 0, 0));
    }
    CloseScriptState(L);
}
BENCHMARK(BM_CallWithoutHandler);

// The same with the handler pushed as the host pushes it now.
void BM_CallWithKeptHandler(benchmark::State& state)
{
    lua_State* L = gameState();
    for (auto _ : state) {
        pushTick(L);
        lua_pushlightuserdata(L, const_cast<char*>(&kHandlerKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        const int base = lua_gettop(L) - 3;
        lua_insert(L, base);
        benchmark::DoNotOptimize(lua_pcall(L, 2, 0, base));
        lua_remove(L, base);
    }
    CloseScriptState(L);
}
BENCHMARK(BM_CallWithKeptHandler);

// The host's whole event call, for scale.
void BM_HostEventCall(benchmark::State& state)
{
    lua_State* L = gameState();
    for (auto _ : state)
        benchmark::DoNotOptimize(CallScriptGlobal(L, "Tick", {1, 2}));
    CloseScriptState(L);
}
BENCHMARK(BM_HostEventCall);

// A failing event call: its red line (sent nowhere here) and its traceback.
void BM_HostFailingEventCall(benchmark::State& state)
{
    lua_State* L = gameState();
    for (auto _ : state)
        benchmark::DoNotOptimize(CallScriptGlobal(L, "FailingTick", {1, 2}));
    CloseScriptState(L);
}
BENCHMARK(BM_HostFailingEventCall);

} // namespace

BENCHMARK_MAIN();
