// The debugger's cost, as ratios measured in one run with the cases
// alternating: no breakpoint against no debugger at all, breakpoints outside
// a 1,000-entity update loop, a false conditional breakpoint inside it and a
// log message printed at every pass of it against none, a step over a line
// that calls a million-iteration function against that function's own time,
// and the panel of a pause whose frame holds a 1,000,000-entry table and a
// 10 MB string, until it is painted.
// The peers' figures are printed beside ours.

#include "BenchSupport.h"

#include "debugger/ArrivalPlan.h"
#include "debugger/DebugHook.h"
#include "debugger/DebugPanel.h"
#include "debugger/FrameInspector.h"
#include "debugger/FrameRecord.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptOutput.h"
#include "host/ScriptState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 7;

// 1,000 entities moved each frame, by a function called for each; line 20
// is a function the loop never runs.
const char kGame[] = "local entities = {}\n"                                  // 1
                     "for i = 1, 1000 do\n"                                   // 2
                     "  entities[i] = {x = i, y = 0, vx = 1, vy = 2, hp = 100}\n" // 3
                     "end\n"                                                  // 4
                     "local function update(e, dt)\n"                         // 5
                     "  e.x = e.x + e.vx * dt\n"                              // 6
                     "  e.y = e.y + e.vy * dt\n"                              // 7
                     "  if e.x > 800 then e.vx = -e.vx end\n"                 // 8
                     "  if e.y > 600 then e.vy = -e.vy end\n"                 // 9
                     "end\n"                                                  // 10
                     "for frame = 1, 300 do\n"                                // 11
                     "  for i = 1, #entities do\n"                            // 12
                     "    update(entities[i], 0.016)\n"                       // 13
                     "  end\n"                                                // 14
                     "end\n"                                                  // 15
                     "local function never()\n"                               // 16
                     "  local a = 1\n"                                        // 17
                     "  return a\n"                                           // 18
                     "end\n"                                                  // 19
                     "if false then never() end\n";                           // 20

// The same moves, in a loop of one function that moves every entity.
const char kLoopGame[] = "local entities = {}\n"                                  // 1
                         "for i = 1, 1000 do\n"                                   // 2
                         "  entities[i] = {x = i, y = 0, vx = 1, vy = 2, hp = 100}\n" // 3
                         "end\n"                                                  // 4
                         "local function updateAll(es, dt)\n"                     // 5
                         "  for i = 1, #es do\n"                                  // 6
                         "    local e = es[i]\n"                                  // 7
                         "    e.x = e.x + e.vx * dt\n"                            // 8
                         "    e.y = e.y + e.vy * dt\n"                            // 9
                         "    if e.x > 800 then e.vx = -e.vx end\n"               // 10
                         "    if e.y > 600 then e.vy = -e.vy end\n"               // 11
                         "  end\n"                                                // 12
                         "end\n"                                                  // 13
                         "for frame = 1, 300 do updateAll(entities, 0.016) end\n"; // 14

const char kStep[] = "local function work()\n"                 // 1
                     "  local x = 0\n"                         // 2
                     "  for i = 1, 1000000 do x = x + i end\n" // 3
                     "  return x\n"                            // 4
                     "end\n"                                   // 5
                     "local a = 1\n"                           // 6
                     "work()\n"                                // 7
                     "local b = 2\n";                          // 8

const char kBig[] = "local big = {}\n"
                    "for i = 1, 1000000 do big[i] = i end\n"
                    "local s = string.rep('x', 10000000)\n"
                    "local pause = 1\n";

// The pauses of the benchmark: each one is answered by a function.
class BenchHandler : public PauseHandler {
public:
    std::function<ResumeAction(int, FrameInspector&)> onPause;
    void followBreakpoints() override {}
    bool runsEditorText(ScriptOrigin origin) override { return origin == ScriptOrigin::EditorText; }
    ResumeAction paused(int line, const QByteArray&, FrameInspector& frames) override
    {
        return onPause ? onPause(line, frames) : ResumeAction{};
    }
};

BenchHandler g_handler;

// Takes every output line and drops it, so that a log message costs what
// the debugger spends on it and not what the panes do.
class NullOutput : public QObject {
public:
    long lines = 0;
    bool event(QEvent* event) override
    {
        if (event->type() != WM_SCRIPT_OUTPUT)
            return QObject::event(event);
        ++lines;
        return true;
    }
};

double runText(lua_State* L, const char* text)
{
    const ScriptOriginScope origin(ScriptOrigin::EditorText);
    Stopwatch watch;
    RunChunk(L, text, std::strlen(text));
    return watch.seconds();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Setup {
    bool handler = true;
    std::vector<int> lines;
    std::vector<BreakpointRule> rules;
    const char* text = kGame;
};

double timeGame(lua_State* L, const Setup& setup)
{
    SetPauseHandler(setup.handler ? &g_handler : nullptr);
    if (setup.handler) {
        SetBreakpointRules(setup.rules);
        SetBreakpointLines(L, setup.lines);
    }
    const double seconds = runText(L, setup.text);
    if (setup.handler) {
        SetBreakpointLines(L, {});
        SetBreakpointRules({});
    }
    return seconds;
}

void report(const char* what, double ratio, double target, const char* peers)
{
    std::printf("%-58s %6.2fx  target <= %.2fx %-4s  peers: %s\n", what, ratio, target, ratio <= target ? "ok" : "over",
                peers);
}

// A row with no target of ours, printed for what it tells.
void inform(const char* what, double ratio, const char* peers)
{
    std::printf("%-58s %6.2fx  (no target)           peers: %s\n", what, ratio, peers);
}

// A breakpoint on line of text whose condition is never true.
Setup falseOn(int line, const char* condition, const char* text = kGame)
{
    BreakpointRule rule;
    rule.line = line;
    rule.condition = condition;
    return {true, {line}, {rule}, text};
}

void gameRatios()
{
    lua_State* L = NewScriptState();
    const Setup none{false, {}, {}};
    const Setup idle{true, {}, {}};
    const Setup outside{true, {17, 18}, {}};
    const Setup inside = falseOn(7, "e.hp < 0");
    // The same breakpoint with a hit count never reached in place of the
    // condition: what the hook costs before any condition is read.
    BreakpointRule neverCounted;
    neverCounted.line = 7;
    neverCounted.hitCount = INT_MAX;
    const Setup counted{true, {7}, {neverCounted}};
    // The same condition on a line that the loop reaches past two branches.
    const Setup branched = falseOn(9, "e.hp < 0");
    // A false condition on the loop's own line, which calls the function.
    const Setup caller = falseOn(13, "i < 0");
    // And on the line of that loop's `for`, which its every pass begins.
    const Setup header = falseOn(12, "frame < 0");
    // The condition of line 7 on the same line of a loop that moves every
    // entity in one function, against that loop with no debugger.
    const Setup looped = falseOn(9, "e.hp < 0", kLoopGame);
    const Setup loopNone{false, {}, {}, kLoopGame};
    BreakpointRule logged;
    logged.line = 7;
    logged.logMessage = "hp = {e.hp}";
    const Setup logging{true, {7}, {logged}};
    NullOutput output;
    std::vector<double> idleRatios, outsideRatios, insideRatios, countedRatios, branchedRatios, callerRatios,
        headerRatios, loopedRatios, loggedRatios;
    // Each case against a plain run just before it, so the machine's
    // swings fall on both.
    const auto ratio = [&](const Setup& plain, const Setup& setup, std::vector<double>& ratios) {
        const double before = timeGame(L, plain);
        ratios.push_back(timeGame(L, setup) / before);
    };
    for (int round = 0; round < kRounds; ++round) {
        ratio(none, idle, idleRatios);
        ratio(none, outside, outsideRatios);
        ratio(none, inside, insideRatios);
        ratio(none, counted, countedRatios);
        ratio(none, branched, branchedRatios);
        ratio(none, caller, callerRatios);
        ratio(none, header, headerRatios);
        ratio(loopNone, looped, loopedRatios);
        g_hOutputWnd = &output;
        ratio(none, logging, loggedRatios);
        g_hOutputWnd = nullptr;
    }
    CloseScriptState(L);
    std::printf("\n1,000-entity update loop, 300 frames, medians of %d alternating rounds (frames' functions read %s; "
                "breakpoints %s):\n",
                kRounds, FrameRecordsReadable() ? "from their records" : "through lua_getinfo",
                ArrivalPlansReadable() ? "counted to" : "looked for at every line");
    report("no breakpoint set (debugger present, no hook)", median(idleRatios), 1.03,
           "their Lua hooks stay on: 4-7x");
    report("breakpoints in a function the loop never runs", median(outsideRatios), 1.15,
           "Lua hooks 4-7x; C line hook over a bitmap 1.44-1.53x; C call-gated hook 1.24x");
    report("a false conditional breakpoint inside the loop", median(insideRatios), 2.0,
           "Lua hooks 4-7x; a game at 60 fps drops to 1 (50-120x)");
    std::printf("  of which the hook and the rule's lookup, with no condition read (a hit count never reached): %.2fx\n",
                median(countedRatios));
    report("the same, on a line past two branches of the loop", median(branchedRatios), 2.0,
           "Lua hooks 4-7x; a game at 60 fps drops to 1 (50-120x)");
    report("the same, on the loop's line that calls the function", median(callerRatios), 2.0,
           "Lua hooks 4-7x; a game at 60 fps drops to 1 (50-120x)");
    report("the same, on the line of that loop's for", median(headerRatios), 2.0,
           "Lua hooks 4-7x; a game at 60 fps drops to 1 (50-120x)");
    report("the same, inside the loop of one function over all", median(loopedRatios), 2.0,
           "Lua hooks 4-7x; a game at 60 fps drops to 1 (50-120x)");
    inform("a log message inside the loop, printed at every pass", median(loggedRatios), "Lua hooks 4-7x");
    std::printf("  (%ld lines printed in %d runs of 300,000 passes)\n", output.lines, kRounds);
}

void stepRatio()
{
    lua_State* L = NewScriptState();
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        // The function alone, with no debugger.
        SetPauseHandler(nullptr);
        const char call[] = "local x = 0 for i = 1, 1000000 do x = x + i end";
        const double own = runText(L, call);
        // Paused on line 7, then a step over it to line 8.
        double stepStarted = 0;
        double stepSeconds = 0;
        Stopwatch clock;
        g_handler.onPause = [&](int line, FrameInspector&) -> ResumeAction {
            if (line == 7) {
                stepStarted = clock.seconds();
                return {ResumeKind::StepOver};
            }
            if (line == 8)
                stepSeconds = clock.seconds() - stepStarted;
            return {};
        };
        SetPauseHandler(&g_handler);
        SetBreakpointLines(L, {7});
        runText(L, kStep);
        SetBreakpointLines(L, {});
        g_handler.onPause = {};
        if (stepSeconds > 0)
            ratios.push_back(stepSeconds / own);
    }
    SetPauseHandler(nullptr);
    CloseScriptState(L);
    std::printf("\nStep over a line calling a million-iteration function, median of %d rounds:\n", kRounds);
    report("step over against the function's own time", median(ratios), 1.5,
           "their line hooks run in Lua on every line inside: 4-7x");
}

void panelTime()
{
    lua_State* L = NewScriptState();
    DebugPanel panel;
    panel.resize(800, 150);
    std::vector<double> times;
    g_handler.onPause = [&](int, FrameInspector& frames) -> ResumeAction {
        Stopwatch watch;
        panel.showPause(&frames);
        panel.repaint();
        times.push_back(watch.seconds());
        panel.pauseEnded();
        return {};
    };
    SetPauseHandler(&g_handler);
    SetBreakpointLines(L, {4});
    for (int round = 0; round < kRounds; ++round)
        runText(L, kBig);
    SetBreakpointLines(L, {});
    SetPauseHandler(nullptr);
    g_handler.onPause = {};
    CloseScriptState(L);
    const double ms = median(times) * 1e3;
    std::printf("\nPause with a 1,000,000-entry table and a 10 MB string in the frame, median of %d:\n", kRounds);
    std::printf("%-58s %6.1f ms  target <= 50 ms %-4s  peers: about a minute per step\n",
                "panel shown and painted", ms, ms <= 50 ? "ok" : "over");
}

void BM_GameNoDebugger(benchmark::State& state)
{
    lua_State* L = NewScriptState();
    for (auto _ : state)
        timeGame(L, {false, {}, {}});
    CloseScriptState(L);
}
BENCHMARK(BM_GameNoDebugger)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GameBreakpointsOutside(benchmark::State& state)
{
    lua_State* L = NewScriptState();
    for (auto _ : state)
        timeGame(L, {true, {17, 18}, {}});
    CloseScriptState(L);
}
BENCHMARK(BM_GameBreakpointsOutside)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gameRatios();
    stepRatio();
    panelTime();
    SetPauseHandler(nullptr);
    return 0;
}
