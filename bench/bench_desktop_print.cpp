// print with the editor and console windows shown on an X server: from the
// start of the run to the end of the paint that shows the last line in both
// panes, against the standalone lua5.1 writing the same lines to a file, for
// 10,000, 100,000 and 1,000,000 lines.

#include "BenchSupport.h"
#include "DesktopSupport.h"

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "host/ScriptState.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

constexpr int kRuns = 3;

std::map<long, std::vector<double>> g_orvane, g_lua;

QByteArray printLoop(long lines) { return "for i = 1, " + QByteArray::number(qlonglong(lines)) + " do print(i) end"; }

double printThroughShownPanes(long lines)
{
    const QByteArray chunk = printLoop(lines);
    const double start = monotonicSecondsNow();
    RunChunk(FormConsole->m_pLua, chunk.constData(), size_t(chunk.size()));
    // The run is over for the user once both panes show the last line.
    FormConsole->m_reOutput->flush();
    FormMain->m_reOutput->flush();
    FormConsole->m_reOutput->viewport()->repaint();
    FormMain->m_reOutput->viewport()->repaint();
    return monotonicSecondsNow() - start;
}

double standaloneLua(long lines)
{
    QTemporaryDir dir;
    const QByteArray command =
        "lua5.1 -e '" + printLoop(lines) + "' > " + QDir(dir.path()).filePath(QStringLiteral("out.txt")).toUtf8();
    const double start = monotonicSecondsNow();
    if (std::system(command.constData()) != 0)
        return -1;
    return monotonicSecondsNow() - start;
}

// Orvane and lua5.1 alternate, so that the machine's load falls on both.
void BM_Print(benchmark::State& state)
{
    const long lines = long(state.range(0));
    for (auto _ : state) {
        const double orvane = printThroughShownPanes(lines);
        state.SetIterationTime(orvane);
        g_orvane[lines].push_back(orvane);
        FormMain->ResetScript();
        pumpFor(200);
        g_lua[lines].push_back(standaloneLua(lines));
    }
}
BENCHMARK(BM_Print)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary()
{
    std::printf("\nprint with both windows shown, %d alternating runs (min / median):\n", kRuns);
    std::map<long, Spread> orvane, ratio;
    for (const auto& [lines, times] : g_orvane) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times.size() && i < g_lua[lines].size(); ++i)
            ratios.push_back(times[i] / g_lua[lines][i]);
        orvane[lines] = spreadOf(times);
        ratio[lines] = spreadOf(ratios);
        const Spread lua = spreadOf(g_lua[lines]);
        std::printf("%8ld lines: Orvane %.1f / %.1f ms, lua5.1 %.1f / %.1f ms, ratio %.2f / %.2f\n", lines,
                    orvane[lines].min * 1e3, orvane[lines].median * 1e3, lua.min * 1e3, lua.median * 1e3,
                    ratio[lines].min, ratio[lines].median);
    }
    if (ratio.count(100000))
        printFigure("print 100,000 lines / lua5.1 (median)", ratio[100000].median, "x", 2.0);
    if (orvane.count(100000) && orvane.count(1000000))
        printFigure("print 1,000,000 / 100,000 lines (medians)", orvane[1000000].median / orvane[100000].median,
                    "x", 11.0);
    if (orvane.count(10000) && orvane.count(100000))
        std::printf("%-52s %10.2f x\n", "print 100,000 / 10,000 lines (medians)",
                    orvane[100000].median / orvane[10000].median);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CreateForms();
    FormMain->show();
    FormConsole->show();
    FormConsole->move(0, 700);
    pumpFor(300);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    DestroyForms();
    return 0;
}
