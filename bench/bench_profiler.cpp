// The cost of profiling a script: a 1,000-entity update loop run as RUN
// runs it, and under the sampler, in alternating runs of one process; the
// ratio of each pair against the target, with a profiler written in Lua on
// call and return hooks, the kind the peers offer, beside it.

#include "BenchSupport.h"

#include "host/ScriptState.h"
#include "profiler/ProfileRun.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char kEntityLoop[] =
    "local entities = {}\n"
    "for i = 1, 1000 do entities[i] = {x = i, y = i * 2, vx = 1, vy = -1, alive = true} end\n"
    "local function update(e, dt)\n"
    "  e.x = e.x + e.vx * dt\n"
    "  e.y = e.y + e.vy * dt\n"
    "  if e.x > 800 or e.x < 0 then e.vx = -e.vx end\n"
    "  if e.y > 600 or e.y < 0 then e.vy = -e.vy end\n"
    "end\n"
    "for frame = 1, 300 do\n"
    "  for i = 1, #entities do update(entities[i], 0.016) end\n"
    "end\n";

// A profiler as a script writes one: a Lua hook on every call and return.
const char kLuaProfiler[] =
    "local counts = {}\n"
    "debug.sethook(function(event)\n"
    "  local info = debug.getinfo(2, 'S')\n"
    "  local key = info.source .. ':' .. info.linedefined\n"
    "  counts[key] = (counts[key] or 0) + 1\n"
    "end, 'cr')\n";

enum class Mode { Plain, Sampled, LuaHooks };

double runOnce(Mode mode)
{
    lua_State* L = NewScriptState();
    std::vector<char> text;
    if (mode == Mode::LuaHooks)
        text.assign(kLuaProfiler, kLuaProfiler + std::strlen(kLuaProfiler));
    text.insert(text.end(), kEntityLoop, kEntityLoop + std::strlen(kEntityLoop));
    Stopwatch watch;
    if (mode == Mode::Sampled)
        ProfileChunk(L, text.data(), text.size());
    else
        RunChunk(L, text.data(), text.size());
    const double seconds = watch.seconds();
    CloseScriptState(L);
    return seconds;
}

void BM_EntityLoop_Plain(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(runOnce(Mode::Plain));
}
void BM_EntityLoop_Sampled(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(runOnce(Mode::Sampled));
}

BENCHMARK(BM_EntityLoop_Plain)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EntityLoop_Sampled)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

constexpr int kAlternatingRuns = 20;
constexpr double kTargetRatio = 1.10;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void alternating()
{
    std::vector<double> ratios;
    std::vector<double> plains;
    std::vector<double> sampled;
    for (int i = 0; i < kAlternatingRuns; ++i) {
        // Which goes first alternates too.
        const bool sampledFirst = i % 2 == 1;
        const double a = runOnce(sampledFirst ? Mode::Sampled : Mode::Plain);
        const double b = runOnce(sampledFirst ? Mode::Plain : Mode::Sampled);
        const double p = sampledFirst ? b : a;
        const double s = sampledFirst ? a : b;
        plains.push_back(p);
        sampled.push_back(s);
        ratios.push_back(s / p);
    }
    const double luaHooks = runOnce(Mode::LuaHooks);
    const double ratio = median(ratios);
    std::printf("\n1,000-entity update loop, %d alternating pairs in one process (medians):\n", kAlternatingRuns);
    std::printf("  plain %.1f ms, sampled %.1f ms: %.3fx  target <= %.2fx %s\n", median(plains) * 1e3,
                median(sampled) * 1e3, ratio, kTargetRatio, ratio <= kTargetRatio ? "ok" : "over");
    std::printf("  a profiler in Lua on call and return hooks: %.1f ms, %.1fx (the peers' figure: about 30x)\n",
                luaHooks * 1e3, luaHooks / median(plains));
}

} // namespace

int main(int argc, char** argv)
{
    // A long call handles events, so there must be an application.
    useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    alternating();
    return 0;
}
