// The recovery write of a 100,000-line (3.2 MB) text: the time it takes on
// the GUI thread (copy and hand-over; target at most 5 ms), and the write
// on the writer's thread for comparison.

#include "BenchSupport.h"

#include "editor/FormMain.h"
#include "editor/RecoveryFile.h"
#include "editor/RecoveryRecord.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kLines = 100000;
constexpr double kTargetMs = 5.0;

std::unique_ptr<QTemporaryDir> g_state;
std::unique_ptr<RecoveryFile> g_recovery;

void makeText()
{
    QByteArray text;
    for (int i = 0; i < kLines; ++i)
        text += QString::asprintf("local a%06d = %06d * k + 1;\n", i, (i * 7919) % 1000000).toUtf8();
    FormMain->RestoreText(RecoveredText{"big.lua", text});
}

// GUI thread only: the writer's thread is left to finish between runs.
void BM_RecoveryGuiThread(benchmark::State& state)
{
    for (auto _ : state) {
        g_recovery->writeNow();
        state.PauseTiming();
        g_recovery->waitForWriter();
        state.ResumeTiming();
    }
    state.counters["MB"] = double(FormMain->m_reCode->textLength()) / 1e6;
    state.SetLabel("target <= 5 ms");
}
BENCHMARK(BM_RecoveryGuiThread)->Unit(benchmark::kMillisecond)->Iterations(50);

// The whole write, the atomic save with its fsync included.
void BM_RecoveryWholeWrite(benchmark::State& state)
{
    for (auto _ : state) {
        g_recovery->writeNow();
        g_recovery->waitForWriter();
    }
}
BENCHMARK(BM_RecoveryWholeWrite)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    g_state = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(g_state->path()));
    CreateForms();
    makeText();
    g_recovery = std::make_unique<RecoveryFile>(FormMain->m_reCode, [] { return QStringLiteral("big.lua"); });
    std::printf("text: %ld bytes in %d lines\n", FormMain->m_reCode->textLength(), kLines);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_recovery->discard();
    g_recovery.reset();
    DestroyForms();
    std::printf("target: GUI-thread time per recovery write <= %.0f ms\n", kTargetMs);
    return 0;
}
