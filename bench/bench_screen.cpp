// Screen functions called from Lua loops through the real bindings on the
// offscreen window, against a no-op C function registered the same way, and
// a whole game frame run from TimerMain at a 16 ms interval.

#include "BenchSupport.h"

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"
#include "screen/ScreenTimer.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The ceiling: a C function that does nothing, registered like the others.
int noop(lua_State*) { return 0; }

lua_State* L() { return FormConsole->m_pLua; }

void freshState()
{
    FormMain->ResetScript();
    RegisterScreenApi(L());
    lua_pushcfunction(L(), noop);                // [noop]
    lua_setfield(L(), LUA_GLOBALSINDEX, "Noop"); // []
}

bool run(const std::string& chunk)
{
    return RunChunk(L(), chunk.data(), chunk.size()) == CallOutcome::Ok;
}

// Lets the window take what was drawn: the pending update, then its paint.
void blit()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

struct Case {
    const char* name;
    const char* call; // with i counting the calls
    int calls;        // per chunk, so one chunk stays well below a long call
};

const std::vector<Case> Cases = {
    {"PixelOut", "PixelOut(i % 800, i % 600)", 200000},
    {"PixelOut_rows", "PixelOut(i % 800, (i / 800) % 600)", 200000},
    {"LineOut_100px", "LineOut(10, i % 600, 110, i % 600)", 100000},
    {"FillBoxOut_10x10", "FillBoxOut(i % 790, i % 590, i % 790 + 10, i % 590 + 10)", 100000},
    {"TextOut_10chars", "TextOut(i % 700, i % 580, 'abcdefghij')", 20000},
    {"ClearScreen", "ClearScreen()", 200},
};

// The same loop with Noop in place of the function: same arguments, same
// global lookup, so the difference is the binding and the drawing.
std::string loopOf(const std::string& call, int calls)
{
    return "for i = 1, " + std::to_string(calls) + " do " + call + " end";
}

std::string asNoop(const std::string& call)
{
    return "Noop" + call.substr(call.find('('));
}

void BM_ScreenCall(benchmark::State& state, const Case& c, bool ceiling)
{
    const std::string call = ceiling ? asNoop(c.call) : c.call;
    const std::string chunk = loopOf(call, c.calls);
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        if (!run(chunk))
            state.SkipWithError("the chunk failed");
        total += watch.seconds();
        state.PauseTiming();
        blit();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * c.calls);
    // The best of the repetitions: the machine's noise only ever adds time.
    const double perCall = total / double(state.iterations() * c.calls);
    const std::string key = std::string(ceiling ? "noop/" : "call/") + c.name;
    auto& s = measuredSeconds();
    s[key] = s.count(key) ? std::min(s[key], perCall) : perCall;
}

const char* const FrameScript = R"(
frames = 0
function TimerMain()
  frames = frames + 1
  SetPixelColor('0x101830')
  ClearScreen()
  SetPixelColor('0x40A0F0')
  for i = 1, 500 do
    local x, y = (i * 37) % 780, (i * 53) % 580
    FillBoxOut(x, y, x + 12, y + 12)
  end
  for i = 1, 100 do
    TextOut((i * 71) % 700, (i * 29) % 580, 'Score ' .. i)
  end
  SetPixelColor('0xFFFFFF')
  for i = 1, 1000 do
    PixelOut((i * 13) % 800, (i * 7) % 600)
  end
end
)";

// One frame as the timer makes it, and its way onto the window.
void BM_GameFrame(benchmark::State& state)
{
    freshState();
    run(FrameScript);
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        FormScreen->Timer1Timer();
        blit();
        total += watch.seconds();
    }
    measuredSeconds()["frame"] = total / double(state.iterations());
    freshState();
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ticks that the timer reaches at 16 ms in two seconds of the event loop.
void BM_TicksIn2s(benchmark::State& state)
{
    freshState();
    run(FrameScript);
    double ticks = 0;
    for (auto _ : state) {
        run("frames = 0 SetTimerInterval(16) TimerStart()");
        QEventLoop loop;
        QTimer::singleShot(2000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        run("TimerStop()");
        lua_getglobal(L(), "frames");            // [frames]
        ticks = lua_tonumber(L(), -1);
        lua_pop(L(), 1);                         // []
    }
    state.counters["ticks"] = ticks;
    measuredSeconds()["ticks"] = ticks;
    freshState();
}
BENCHMARK(BM_TicksIn2s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int Repetitions = 5;

void registerCalls()
{
    for (const Case& c : Cases) {
        benchmark::RegisterBenchmark((std::string("BM_Noop/") + c.name).c_str(), BM_ScreenCall, c, true)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(Repetitions);
        benchmark::RegisterBenchmark((std::string("BM_Call/") + c.name).c_str(), BM_ScreenCall, c, false)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(Repetitions);
    }
}

void printSummary()
{
    auto& s = measuredSeconds();
    std::printf("\nbest of %d runs each\n%-18s %14s %14s %8s\n", Repetitions, "function", "calls/s", "no-op calls/s",
                "ratio");
    for (const Case& c : Cases) {
        const std::string call = std::string("call/") + c.name, ceiling = std::string("noop/") + c.name;
        if (!s.count(call) || !s.count(ceiling))
            continue;
        const double percent = 100 * s[ceiling] / s[call];
        std::printf("%-18s %14.0f %14.0f %7.0f%%", c.name, 1 / s[call], 1 / s[ceiling], percent);
        if (std::string(c.name) == "PixelOut")
            std::printf("  target >= 70%% %s", percent >= 70 ? "ok" : "over");
        std::printf("\n");
    }
    std::printf("targets: PixelOut >= 70%%, FillBoxOut 10x10 >= 30%% of the no-op rate\n");
    if (s.count("frame"))
        std::printf("game frame (ClearScreen, 500 FillBoxOut, 100 TextOut, 1000 PixelOut, blit): %.2f ms"
                    " (target <= 4 ms)\n", s["frame"] * 1e3);
    if (s.count("ticks"))
        std::printf("ticks in 2 s at 16 ms: %.0f (at most 125)\n", s["ticks"]);
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    CreateForms();
    FormScreen->ShowScreen();
    QCoreApplication::processEvents();
    freshState();
    registerCalls();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    DestroyForms();
    return 0;
}
