// The host's pattern functions (its own copy of Lua 5.1's matcher, with a
// bound on its depth) against the library's own, on the same scripts: the
// bound must cost nothing a user would see. The host's run also carries the
// long-call watch, as every RUN does.

#include "BenchSupport.h"
#include "ScriptRuns.h"

#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>

namespace {

const char kWords[] = "local s = string.rep('the quick brown fox jumps over the lazy dog ', 20000) local n = 0"
                      " for i = 1, 10 do for w in s:gmatch('%a+') do n = n + 1 end end";
const char kSubstitute[] = "local s = string.rep('the quick brown fox jumps over the lazy dog ', 20000)"
                           " for i = 1, 10 do s:gsub('(%w+) (%w+)', '%2 %1') end";
const char kBacktrack[] = "local s = string.rep('the quick brown fox jumps over the lazy dog ', 20000) local n = 0"
                          " for i = 1, 40 do n = n + #s:match('^.-lazy') + (s:find('dog%s*$') or 0) end";

void runScript(benchmark::State& state, const char* script, bool host, const char* key)
{
    lua_State* L = host ? NewScriptState() : luaL_newstate();
    if (!host)
        luaL_openlibs(L);
    timeScriptRuns(state, L, script, host, key);
    if (host)
        CloseScriptState(L);
    else
        lua_close(L);
}

void BM_Words_Library(benchmark::State& s) { runScript(s, kWords, false, "gmatch/library"); }
void BM_Words_Host(benchmark::State& s) { runScript(s, kWords, true, "gmatch/host"); }
void BM_Substitute_Library(benchmark::State& s) { runScript(s, kSubstitute, false, "gsub/library"); }
void BM_Substitute_Host(benchmark::State& s) { runScript(s, kSubstitute, true, "gsub/host"); }
void BM_Backtrack_Library(benchmark::State& s) { runScript(s, kBacktrack, false, "match/library"); }
void BM_Backtrack_Host(benchmark::State& s) { runScript(s, kBacktrack, true, "match/host"); }

BENCHMARK(BM_Words_Library)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Words_Host)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Substitute_Library)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Substitute_Host)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backtrack_Library)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backtrack_Host)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // A long call handles events, so there must be an application.
    useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& s = measuredSeconds();
    for (const char* name : {"gmatch", "gsub", "match"}) {
        const std::string library = std::string(name) + "/library", host = std::string(name) + "/host";
        if (s.count(library) && s.count(host))
            std::printf("%s: library %.1f ms, host %.1f ms, ratio %.2f\n", name, s[library] * 1e3, s[host] * 1e3,
                        s[host] / s[library]);
    }
    return 0;
}
