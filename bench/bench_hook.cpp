// The cost of the instruction hook that lets Escape stop a script, against
// the same scripts in a state with no hook: in one process, and in separate
// processes that alternate, one script run each (`--one=numeric/hook`), so
// that neither order nor the machine's load favours one side.

#include "BenchSupport.h"
#include "ScriptRuns.h"

#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Times Lua loops run through the host and run directly by the Lua library, and prints the
// difference as a percentage. The program has two roles: with --one= it does a single timed run
// and prints the seconds, otherwise it runs the benchmarks, compares their means, and then starts
// itself again as child processes. The parent reads a child's whole standard output as one number,
// so that role must print nothing else there.
const char kNumericLoop[] = "local x = 0 for i = 1, 50000000 do x = x + i % 7 end";
// A count hook of the script's own, which the watch relays.
const char kCountHookLoop[] = "local n = 0 debug.sethook(function() n = n + 1 end, '', 100)"
                              " local x = 0 for i = 1, 20000000 do x = x + i % 7 end debug.sethook()";
const char kTableLoop[] = "local t = {} for i = 1, 2000000 do t[i] = {i, tostring(i)} end"
                          " local n = 0 for i = 1, #t do n = n + t[i][1] end";

// The state is opened and closed outside timeScriptRuns, and each call gets a fresh one, so no
// globals or hooks carry over between benchmarks.
void runScript(benchmark::State& state, const char* script, bool hooked, const char* key)
{
    lua_State* L = NewScriptState();
    // The plain run bypasses the host, and so the watchdog and its hook.
    timeScriptRuns(state, L, script, hooked, key);
    CloseScriptState(L);
}

// The keys join the two sides of a pair: main looks up the same name with "/plain" and with
// "/hook", so both must change together.
void BM_NumericLoop_NoHook(benchmark::State& s) { runScript(s, kNumericLoop, false, "numeric/plain"); }
void BM_NumericLoop_Hook(benchmark::State& s) { runScript(s, kNumericLoop, true, "numeric/hook"); }
void BM_CountHook_NoHost(benchmark::State& s) { runScript(s, kCountHookLoop, false, "count hook/plain"); }
void BM_CountHook_Host(benchmark::State& s) { runScript(s, kCountHookLoop, true, "count hook/hook"); }
void BM_TableLoop_NoHook(benchmark::State& s) { runScript(s, kTableLoop, false, "table/plain"); }
void BM_TableLoop_Hook(benchmark::State& s) { runScript(s, kTableLoop, true, "table/hook"); }

BENCHMARK(BM_NumericLoop_NoHook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumericLoop_Hook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountHook_NoHost)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CountHook_Host)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableLoop_NoHook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TableLoop_Hook)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// An even number, so each side goes first equally often: four times out of eight.
constexpr int kAlternatingRuns = 8;
constexpr double kTargetPercent = 3;

// One run of one script in this process; prints its seconds.
int runOne(const std::string& which)
{
    // rfind from position 0 can match only at the start, so this is a prefix test. Any other name
    // selects the table loop.
    const bool numeric = which.rfind("numeric", 0) == 0;
    const bool hooked = which.find("/hook") != std::string::npos;
    const char* script = numeric ? kNumericLoop : kTableLoop;
    lua_State* L = NewScriptState();
    Stopwatch watch;
    // Both sides start from source text, so loading it counts in the plain time too.
    const bool ok = hooked ? RunChunk(L, script, std::strlen(script)) == CallOutcome::Ok
                           : luaL_loadbuffer(L, script, std::strlen(script), "line") == 0 && lua_pcall(L, 0, 0, 0) == 0;
    const double seconds = watch.seconds();
    CloseScriptState(L);
    if (!ok)
        return 1;
    std::printf("%.6f\n", seconds);
    return 0;
}

// Gives the child's seconds, -1 when it exits with an error, or 0 when its output is no number;
// the caller drops both. The wait has no time limit.
double runInProcess(const QString& self, const char* which)
{
    QProcess child;
    child.start(self, {QStringLiteral("--one=") + QLatin1String(which)});
    child.waitForFinished(-1);
    return child.exitCode() == 0 ? child.readAllStandardOutput().trimmed().toDouble() : -1;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values,
// v[4] of eight, and 0 for an empty list.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void alternatingProcesses(const QString& self)
{
    std::printf("\nIn %d alternating pairs of separate processes (median of per-pair costs, min cost):\n",
                kAlternatingRuns);
    for (const char* name : {"numeric", "table"}) {
        const std::string plain = std::string(name) + "/plain", hook = std::string(name) + "/hook";
        std::vector<double> costs, plains, hooks;
        for (int i = 0; i < kAlternatingRuns; ++i) {
            // Which goes first alternates too.
            const bool hookFirst = i % 2 == 1;
            const double a = runInProcess(self, (hookFirst ? hook : plain).c_str());
            const double b = runInProcess(self, (hookFirst ? plain : hook).c_str());
            // Undoes the swap: in round 1 the hook ran first, so a is its time and b the plain
            // one.
            const double p = hookFirst ? b : a, h = hookFirst ? a : b;
            // One failed run drops the whole pair, which keeps the division below valid and the
            // three lists the same length.
            if (p <= 0 || h <= 0)
                continue;
            plains.push_back(p);
            hooks.push_back(h);
            // With 0.200 s plain and 0.206 s hooked the cost is 3 %, which still meets the target.
            costs.push_back((h / p - 1) * 100);
        }
        // The median of the pairs' own costs, so it need not equal the ratio of the two medians
        // printed beside it.
        const double cost = median(costs);
        std::printf("%s loop: no hook %.1f ms, hook %.1f ms (medians), cost %+.2f %% (min %+.2f %%)"
                    "  target <= %.0f %% %s\n",
                    name, median(plains) * 1e3, median(hooks) * 1e3, cost,
                    costs.empty() ? 0 : *std::min_element(costs.begin(), costs.end()), kTargetPercent,
                    cost <= kTargetPercent ? "ok" : "over");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A long call handles events, so there must be an application.
    useOffscreenByDefault();
    QApplication app(argc, argv);
    // Checked before the library sees the arguments: a child must return here, or it would run the
    // benchmarks and start children of its own. The 6 is the length of "--one=".
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--one=", 6) == 0)
            return runOne(argv[i] + 6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& s = measuredSeconds();
    for (const char* name : {"numeric", "count hook", "table"}) {
        const std::string plain = std::string(name) + "/plain", hook = std::string(name) + "/hook";
        // Both sides must have run; a filter on the command line can leave either out.
        if (s.count(plain) && s.count(hook))
            std::printf("%s loop, one process: no hook %.1f ms, hook %.1f ms, cost %+.2f %%\n", name,
                        s[plain] * 1e3, s[hook] * 1e3, (s[hook] / s[plain] - 1) * 100);
    }
    alternatingProcesses(QCoreApplication::applicationFilePath());
    return 0;
}
