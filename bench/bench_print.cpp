// Print throughput through the real print, output channel and both panes,
// against the standalone interpreter writing the same lines to a file.

#include "BenchSupport.h"

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "host/ScriptState.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Times the same counting loop printed by the application and by the lua5.1 command, at two sizes.
// printLoop makes the script for both sides, so they print identical lines. Each benchmark stores
// its mean seconds under a side and a line count, such as "orvane/100000", and printSummary
// divides those entries once all runs are over. The application's side works on the global forms,
// which must exist from before the first benchmark until after the last.
QByteArray printLoop(long lines) { return "for i = 1, " + QByteArray::number(qlonglong(lines)) + " do print(i) end"; }

void printThroughPanes(long lines)
{
    const QByteArray chunk = printLoop(lines);
    RunChunk(FormConsole->m_pLua, chunk.constData(), size_t(chunk.size()));
    // Every reader sees the lines at once, so the hand-over counts too.
    FormConsole->m_reOutput->flush();
    FormMain->m_reOutput->flush();
}

void BM_OrvanePrint(benchmark::State& state)
{
    const long lines = state.range(0);
    double total = 0;
    double rss = 0;
    for (auto _ : state) {
        Stopwatch watch;
        printThroughPanes(lines);
        total += watch.seconds();
        // Read while the panes still hold all the lines; the reset below empties them for the next
        // round. The counter keeps the last round's value.
        rss = residentMegabytes();
        // The clean-up stays out of both clocks: the library's is paused, and the stopwatch has
        // already been read.
        state.PauseTiming();
        FormMain->ResetScript();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    measuredSeconds()["orvane/" + std::to_string(lines)] = total / double(state.iterations());
    state.counters["rss_MB_full_panes"] = rss;
}
BENCHMARK(BM_OrvanePrint)->Arg(100000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StandaloneLua(benchmark::State& state)
{
    const long lines = state.range(0);
    QTemporaryDir dir;
    // The shell's single quotes work because the loop contains none itself. The time includes
    // starting the shell and the interpreter, and each round overwrites the same file, which goes
    // with the temporary folder.
    const QByteArray command = "lua5.1 -e '" + printLoop(lines) + "' > " + QDir(dir.path()).filePath("out.txt").toUtf8();
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        if (std::system(command.constData()) != 0)
            state.SkipWithError("lua5.1 failed");
        total += watch.seconds();
    }
    measuredSeconds()["lua/" + std::to_string(lines)] = total / double(state.iterations());
}
BENCHMARK(BM_StandaloneLua)->Arg(100000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary()
{
    auto& s = measuredSeconds();
    if (s.count("orvane/100000") && s.count("lua/100000"))
        std::printf("print 100,000 lines: Orvane %.1f ms, lua5.1 %.1f ms, ratio %.2f (target <= 3)\n",
                    s["orvane/100000"] * 1e3, s["lua/100000"] * 1e3, s["orvane/100000"] / s["lua/100000"]);
    // Ten times the lines should take about ten times as long; a target of 12 leaves a fifth on
    // top for growth beyond linear.
    if (s.count("orvane/100000") && s.count("orvane/1000000"))
        std::printf("print 1,000,000 lines: %.1f ms, %.2f x the 100,000-line time (target <= 12)\n",
                    s["orvane/1000000"] * 1e3, s["orvane/1000000"] / s["orvane/100000"]);
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    // The forms need the application object, so they are created after it and destroyed before it
    // goes.
    CreateForms();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    DestroyForms();
    return 0;
}
