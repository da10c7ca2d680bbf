// The cost of the instruction hook that lets Escape stop a script, against
// the same scripts in a state with no hook.

#include "BenchSupport.h"

#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>

namespace {

const char kNumericLoop[] = "local x = 0 for i = 1, 50000000 do x = x + i % 7 end";
const char kTableLoop[] = "local t = {} for i = 1, 2000000 do t[i] = {i, tostring(i)} end"
                          " local n = 0 for i = 1, #t do n = n + t[i][1] end";

void runScript(benchmark::State& state, const char* script, bool hooked, const char* key)
{
    lua_State* L = NewScriptState();
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        // The plain run bypasses the host, and so the watchdog and its hook.
        const bool ok = hooked ? RunChunk(L, script, std::strlen(script)) == CallOutcome::Ok
                               : luaL_loadbuffer(L, script, std::strlen(script), "line") == 0
                                     && lua_pcall(L, 0, 0, 0) == 0;
        if (!ok)
            state.SkipWithError("script failed");
        total += watch.seconds();
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    measuredSeconds()[key] = total / double(state.iterations());
    CloseScriptState(L);
}

void BM_NumericLoop_NoHook(benchmark::State& s) { runScript(s, kNumericLoop, false, "numeric/plain"); }
void BM_NumericLoop_Hook(benchmark::State& s) { runScript(s, kNumericLoop, true, "numeric/hook"); }
void BM_TableLoop_NoHook(benchmark::State& s) { runScript(s, kTableLoop, false, "table/plain"); }
void BM_TableLoop_Hook(benchmark::State& s) { runScript(s, kTableLoop, true, "table/hook"); }

BENCHMARK(BM_NumericLoop_NoHook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumericLoop_Hook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableLoop_NoHook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableLoop_Hook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    for (const char* name : {"numeric", "table"}) {
        const std::string plain = std::string(name) + "/plain", hook = std::string(name) + "/hook";
        if (s.count(plain) && s.count(hook))
            std::printf("%s loop: no hook %.1f ms, hook %.1f ms, cost %+.2f %% (target <= 3 %%)\n", name,
                        s[plain] * 1e3, s[hook] * 1e3, (s[hook] / s[plain] - 1) * 100);
    }
    return 0;
}
