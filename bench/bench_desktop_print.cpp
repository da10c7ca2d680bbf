// print with the editor and console windows shown on an X server: from F9
// (sent through the X server to the editor holding the script) to the end
// of the paint that shows the last line in both panes, against the
// standalone lua5.1 writing the same lines to a file, for 10,000, 100,000
// and 1,000,000 lines; with no reader, and (scripts/run-benches.sh runs it
// again) with accessibility on. The program's own processor time over the
// same span is printed too: on a loaded machine the wall time also counts
// the waits for other processes, which the processor time does not.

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

#include <memory>

#include <array>
#include <cstdio>
#include <map>

#include <sys/resource.h>

namespace {

constexpr int kRuns = 5;
constexpr int kGiveUpMs = 60000;

// User and system time of this process so far, in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sees each pane's paint and the end of its window's paint: the run is
// over for the user once both panes show the last line.
class PrintWatchingApplication : public QApplication {
public:
    using QApplication::QApplication;

    void expect(const QByteArray& lastLine)
    {
        m_lastLine = lastLine;
        m_shown = {false, false};
        m_painted = {false, false};
        m_doneAt = 0;
        m_processorAtDone = 0;
    }
    double doneAt() const { return m_doneAt; }
    double processorAtDone() const { return m_processorAtDone; }

    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool handled = QApplication::notify(receiver, event);
        if (m_lastLine.isEmpty() || m_doneAt > 0 || !FormMain || !FormConsole)
            return handled;
        OutputPane* panes[] = {FormMain->m_reOutput, FormConsole->m_reOutput};
        for (int i = 0; i < 2; ++i) {
            if (event->type() == QEvent::Paint && receiver == panes[i]->viewport())
                m_shown[i] = panes[i]->paneLineCount() > 0
                             && panes[i]->lineBytes(panes[i]->paneLineCount() - 1) == m_lastLine;
            if (event->type() == QEvent::UpdateRequest && receiver == panes[i]->window() && m_shown[i])
                m_painted[i] = true;
        }
        if (m_painted[0] && m_painted[1]) {
            m_doneAt = monotonicSecondsNow();
            m_processorAtDone = processorSeconds();
        }
        return handled;
    }

private:
    QByteArray m_lastLine;
    std::array<bool, 2> m_shown{}, m_painted{};
    double m_doneAt = 0;
    double m_processorAtDone = 0;
};

std::unique_ptr<XKeyboard> g_keyboard;

std::map<long, std::vector<double>> g_orvane, g_lua, g_processor;

QByteArray printLoop(long lines) { return "for i = 1, " + QByteArray::number(qlonglong(lines)) + " do print(i) end"; }

// Seconds from F9 to the last line painted, and the processor's seconds
// of this process meanwhile in *processor.
double printThroughShownPanes(long lines, double* processor)
{
    auto* app = static_cast<PrintWatchingApplication*>(QCoreApplication::instance());
    FormMain->m_reCode->setTextBytes(printLoop(lines).constData());
    focusWindowOf(*g_keyboard, FormMain->m_reCode);
    app->expect(QByteArray::number(qlonglong(lines)));
    // From the moment xdotool is asked; it needs a fraction of a millisecond.
    const double start = monotonicSecondsNow();
    const double processorStart = processorSeconds();
    g_keyboard->send("key F9");
    if (!pumpUntil([&] { return app->doneAt() > 0; }, kGiveUpMs, 1))
        return kGiveUpMs / 1e3;
    const double seconds = app->doneAt() - start;
    *processor = app->processorAtDone() - processorStart;
    app->expect({});
    return seconds;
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
        double processor = 0;
        const double orvane = printThroughShownPanes(lines, &processor);
        state.SetIterationTime(orvane);
        g_orvane[lines].push_back(orvane);
        g_processor[lines].push_back(processor);
        FormMain->ResetScript();
        pumpFor(200);
        g_lua[lines].push_back(standaloneLua(lines));
    }
}
BENCHMARK(BM_Print)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary()
{
    std::printf("\nprint from F9 to the last line painted in both panes, windows shown, %s, %d alternating runs "
                "(min / median):\n",
                readerState(), kRuns);
    std::map<long, Spread> orvane, ratio;
    for (const auto& [lines, times] : g_orvane) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times.size() && i < g_lua[lines].size(); ++i)
            ratios.push_back(times[i] / g_lua[lines][i]);
        orvane[lines] = spreadOf(times);
        ratio[lines] = spreadOf(ratios);
        const Spread lua = spreadOf(g_lua[lines]);
        const Spread processor = spreadOf(g_processor[lines]);
        std::printf("%8ld lines: Orvane %.1f / %.1f ms (processor %.1f / %.1f ms), lua5.1 %.1f / %.1f ms, "
                    "ratio %.2f / %.2f\n",
                    lines, orvane[lines].min * 1e3, orvane[lines].median * 1e3, processor.min * 1e3,
                    processor.median * 1e3, lua.min * 1e3, lua.median * 1e3, ratio[lines].min, ratio[lines].median);
    }
    if (ratio.count(100000))
        printFigure("print 100,000 lines / lua5.1 (median)", ratio[100000].median, "x", 2.0);
    if (orvane.count(100000) && orvane.count(1000000))
        printFigure("print 1,000,000 / 100,000 lines (medians)", orvane[1000000].median / orvane[100000].median,
                    "x", 11.0);
    if (g_processor.count(100000) && g_processor.count(1000000))
        std::printf("%-52s %10.2f x\n", "print 1,000,000 / 100,000 lines, processor (medians)",
                    spreadOf(g_processor[1000000]).median / spreadOf(g_processor[100000]).median);
    if (orvane.count(10000) && orvane.count(100000))
        std::printf("%-52s %10.2f x\n", "print 100,000 / 10,000 lines (medians)",
                    orvane[100000].median / orvane[10000].median);
}

} // namespace

int main(int argc, char** argv)
{
    PrintWatchingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_keyboard = std::make_unique<XKeyboard>();
    CreateForms();
    FormMain->show();
    FormConsole->show();
    FormConsole->move(0, 700);
    pumpFor(300);
    std::printf("Accessibility: %s\n", readerState());
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    DestroyForms();
    g_keyboard.reset();
    return 0;
}
