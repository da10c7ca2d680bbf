#pragma once
// Times a script's runs in a given state, through the host's one protected
// path or around it, and keeps their mean under key for the ratios.

#include "BenchSupport.h"

#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstring>

inline void timeScriptRuns(benchmark::State& state, lua_State* L, const char* script, bool throughHost,
                           const char* key)
{
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        const bool ok = throughHost ? RunChunk(L, script, std::strlen(script)) == CallOutcome::Ok
                                    : luaL_loadbuffer(L, script, std::strlen(script), "line") == 0
                                          && lua_pcall(L, 0, 0, 0) == 0;
        if (!ok)
            state.SkipWithError("script failed");
        total += watch.seconds();
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    measuredSeconds()[key] = total / double(state.iterations());
}
