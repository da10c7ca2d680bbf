// The recovery write of a 100,000-line (3.2 MB) text: the time it takes on
// the GUI thread (copy and hand-over; target at most 5 ms), and the write
// on the writer's thread for comparison. And the start's search of what
// earlier runs left: 1,000 records and a damaged one of 3 GB, read one at a
// time, header first.

#include "BenchSupport.h"

#include "editor/FormMain.h"
#include "editor/RecoveryFile.h"
#include "editor/RecoveryFolder.h"
#include "editor/RecoveryLeftovers.h"
#include "editor/RecoveryRecord.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <memory>

#include <unistd.h>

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

// What a thousand killed runs left, in a folder of their own.
std::unique_ptr<QTemporaryDir> g_leftovers;
constexpr int kLeftovers = 1000;

void makeLeftovers()
{
    g_leftovers = std::make_unique<QTemporaryDir>();
    const QString folder = g_leftovers->path() + QStringLiteral("/orvane");
    QDir().mkpath(folder);
    const QByteArray record = EncodeRecovery("/home/user/game.lua", "print('left over')\n", 19);
    for (int i = 0; i < kLeftovers; ++i) {
        QFile file(folder + QStringLiteral("/%1-00000000.recovery").arg(1000 + i));
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size())
            std::abort();
    }
    // Damaged: its header promises one byte, and 3 GB follow.
    QFile huge(folder + QStringLiteral("/9-ffffffff.recovery"));
    if (!huge.open(QIODevice::WriteOnly) || huge.write(EncodeRecovery({}, "x", 1)) < 0 || !huge.resize(3LL << 30))
        std::abort();
}

// The start's work before its first question, and then for every record:
// each is locked, checked and read, then let go.
void BM_LeftoverSearch(benchmark::State& state)
{
    const QByteArray own = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(g_leftovers->path()));
    int found = 0;
    for (auto _ : state) {
        const LeftoverFinder finder;
        found = 0;
        for (const QByteArray& base : finder.bases())
            found += finder.take(base).has_value() ? 1 : 0;
    }
    qputenv("XDG_STATE_HOME", own);
    state.counters["records"] = found;
    state.SetLabel("1,000 records and a damaged one of 3 GB");
}
BENCHMARK(BM_LeftoverSearch)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    g_state = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(g_state->path()));
    CreateForms();
    makeText();
    makeLeftovers();
    g_recovery = std::make_unique<RecoveryFile>(FormMain->m_reCode, [] { return QStringLiteral("big.lua"); });
    std::printf("text: %ld bytes in %d lines\n", FormMain->m_reCode->textLength(), kLines);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_recovery->discard();
    g_recovery.reset();
    g_leftovers.reset();
    DestroyForms();
    std::printf("target: GUI-thread time per recovery write <= %.0f ms\n", kTargetMs);
    return 0;
}
