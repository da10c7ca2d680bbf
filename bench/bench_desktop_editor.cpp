// The editor as a user meets it, on an X server with the window shown:
// keys typed through the X server at three depths of a 100,000-line script,
// timed from the key event's X timestamp to the end of the paint that shows
// it; and opening 1, 10 and 100 MB files through the dialog, timed until the
// GUI thread has been idle for 200 ms, with typing right after.

#include "BenchSupport.h"
#include "DesktopSupport.h"

#include "editor/FormMain.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <QFileDialog>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kLines = 100000;
constexpr int kKeysPerDepth = 40;
constexpr double kKeyMaxMs = 16, kKeyMedianMs = 8;
constexpr double kQuietSeconds = 0.2;
// Typing right after an open starts this long after the choice.
constexpr double kTypeAfterOpenSeconds = 1.0;
constexpr int kKeysAfterOpen = 10;
// Then keys with pauses longer than the editor holds its background work
// for after an input: each comes while the work is going on.
constexpr int kPausedKeys = 6;
constexpr int kKeyPauseMs = 300;
constexpr int kBurstPauseMs = 40;
// A key reaches the program this long after it is asked for, at most: any
// moment of the editor's background work.
constexpr int kKeySpreadMs = 30;
// Waiting for idleness stops here; the figure is then "over" anyway.
constexpr int kIdleGiveUpMs = 60000;

std::unique_ptr<QTemporaryDir> g_dir;
// Started while the benchmark is still small.
std::unique_ptr<XKeyboard> g_keyboard;
std::map<std::string, Spread> g_typing;
std::map<int, double> g_openSeconds; // by megabytes; < 0 when still busy
std::map<int, Spread> g_typingAfterOpen;
std::map<int, Spread> g_pausedTypingAfterOpen;
std::map<int, Spread> g_slicesAfterOpen; // the editor's timer work, ms per event
std::map<int, double> g_residentAfterOpen; // MB

// Lines as scripts have them: short, no blank lines, so a "paragraph" is the
// whole file.
QByteArray scriptOfBytes(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += QByteArray("local a") + QByteArray::number(i).rightJustified(7, '0') + " = "
                + QByteArray::number((i * 7919) % 1000000) + " * k + 1\r\n";
    return text;
}

QString writeScript(const QString& name, const QByteArray& bytes)
{
    const QString path = g_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::perror("writing the script");
        std::exit(1);
    }
    return path;
}

// Answers the open dialog from inside its own loop, as a user typing the
// path would; `chosen` gets the moment of the choice.
void answerOpenDialog(const QString& path, double* chosen)
{
    QTimer::singleShot(0, [path, chosen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerOpenDialog(path, chosen);
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        *chosen = monotonicSecondsNow();
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

CodeEditor* editor() { return FormMain->m_reCode; }

// Types one key through the X server and waits for the paint that shows it
// and then for pauseMs.
bool typeOneKey(int index, int pauseMs)
{
    auto* app = watchingApp();
    const std::size_t before = app->latencyCount();
    // A letter, then its deletion: the line stays as it was.
    g_keyboard->sendSoon(index % 2 == 0 ? "key x" : "key BackSpace", kKeySpreadMs);
    const bool painted = pumpUntil([&] { return app->latencyCount() > before; }, 3000);
    if (!painted)
        app->forgetKey();
    // The release, its status update and any paint of it.
    pumpFor(pauseMs);
    return painted;
}

std::vector<double> typeKeys(int count, int pauseMs = kBurstPauseMs)
{
    watchingApp()->takeLatencies();
    for (int i = 0; i < count; ++i)
        typeOneKey(i, pauseMs);
    return watchingApp()->takeLatencies();
}

void waitForIdle(double from)
{
    IdleWatch idle;
    idle.start(from, kQuietSeconds);
    pumpUntil([&] { return idle.idleSince() > 0; }, kIdleGiveUpMs, 250);
}

void loadLines()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const QByteArray text = scriptOfBytes(qint64(kLines) * 32).replace("\r\n", "\n");
    // Exactly kLines lines.
    QList<QByteArray> lines = text.split('\n');
    lines.resize(kLines);
    editor()->setTextBytes(lines.join('\n').constData());
    waitForIdle(monotonicSecondsNow());
}

void BM_TypeAtLine(benchmark::State& state)
{
    loadLines();
    const long line = long(state.range(0));
    editor()->SendScintilla(QsciScintilla::SCI_GOTOLINE, line);
    editor()->SendScintilla(QsciScintilla::SCI_LINESCROLL, 0L, 0L);
    focusWindowOf(*g_keyboard, editor());
    waitForIdle(monotonicSecondsNow());
    std::vector<double> all;
    for (auto _ : state) {
        const std::vector<double> one = typeKeys(1);
        if (one.empty()) {
            state.SkipWithError("a key was not painted within 3 s");
            break;
        }
        state.SetIterationTime(one.front() / 1e3);
        all.push_back(one.front());
    }
    const Spread s = spreadOf(all);
    state.counters["median_ms"] = s.median;
    state.counters["max_ms"] = s.max;
    g_typing["line " + std::to_string(line)] = s;
}

// What an input method (Korean input) asks at every caret move: the caret's
// place and the text around it. No input method runs under Xvfb, so the
// queries are sent as Qt sends them.
void BM_InputMethodQueries(benchmark::State& state)
{
    loadLines();
    editor()->SendScintilla(QsciScintilla::SCI_GOTOLINE, long(state.range(0)));
    for (auto _ : state) {
        QInputMethodQueryEvent query(Qt::ImCursorPosition | Qt::ImSurroundingText | Qt::ImAnchorPosition);
        QCoreApplication::sendEvent(editor(), &query);
        benchmark::DoNotOptimize(query.value(Qt::ImSurroundingText));
    }
}

void BM_OpenUntilIdle(benchmark::State& state)
{
    const int megabytes = int(state.range(0));
    const QString path = writeScript(QStringLiteral("open%1.lua").arg(megabytes), scriptOfBytes(qint64(megabytes) << 20));
    for (auto _ : state) {
        editor()->clearText();
        pumpFor(300);
        double chosen = 0;
        watchingApp()->takeTimerSlices();
        answerOpenDialog(path, &chosen);
        FormMain->OpenScript();
        // The caret to the middle, as after a search, and typing there a second
        // after the choice.
        editor()->SendScintilla(QsciScintilla::SCI_GOTOPOS, editor()->textLength() / 2);
        focusWindowOf(*g_keyboard, editor());
        // Idle while the keys are typed counts too, from the choice. (Not
        // before: the focus above waits for xdotool outside the loop.)
        IdleWatch idle;
        idle.start(chosen, kQuietSeconds);
        const double waitUntil = chosen + kTypeAfterOpenSeconds;
        pumpUntil([&] { return monotonicSecondsNow() >= waitUntil; }, 10000);
        const Spread typing = spreadOf(typeKeys(kKeysAfterOpen));
        const Spread paused = spreadOf(typeKeys(kPausedKeys, kKeyPauseMs));
        pumpUntil([&] { return idle.idleSince() > 0; }, kIdleGiveUpMs, 250);
        const double idleAt = idle.idleSince();
        const double seconds = idleAt > 0 ? std::max(idleAt, chosen) - chosen : -1;
        state.SetIterationTime(seconds > 0 ? seconds : kIdleGiveUpMs / 1e3);
        g_openSeconds[megabytes] = seconds;
        g_typingAfterOpen[megabytes] = typing;
        g_pausedTypingAfterOpen[megabytes] = paused;
        g_slicesAfterOpen[megabytes] = spreadOf(watchingApp()->takeTimerSlices());
        g_residentAfterOpen[megabytes] = residentMegabytes();
        state.counters["typing_median_ms"] = typing.median;
        state.counters["typing_max_ms"] = typing.max;
    }
    editor()->clearText();
}

BENCHMARK(BM_TypeAtLine)->Arg(1000)->Arg(50000)->Arg(99000)->Iterations(kKeysPerDepth)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputMethodQueries)->Arg(1000)->Arg(50000)->Arg(99000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUntilIdle)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary()
{
    std::printf("\nOn the X server, windows shown:\n");
    for (const auto& [depth, s] : g_typing) {
        std::printf("Key to painted at %-12s min %.1f  median %.1f  max %.1f ms (%zu keys)\n", depth.c_str(), s.min,
                    s.median, s.max, s.count);
        printFigure(("  median at " + depth).c_str(), s.median, "ms", kKeyMedianMs);
        printFigure(("  max at " + depth).c_str(), s.max, "ms", kKeyMaxMs);
    }
    for (const auto& [mb, seconds] : g_openSeconds) {
        const std::string what = "Open " + std::to_string(mb) + " MB until idle 200 ms";
        if (seconds < 0)
            std::printf("%-52s still busy after %d s  over\n", what.c_str(), kIdleGiveUpMs / 1000);
        else
            std::printf("%-52s %10.2f s\n", what.c_str(), seconds);
        std::printf("  resident afterwards: %.0f MB\n", g_residentAfterOpen[mb]);
        const Spread& slices = g_slicesAfterOpen[mb];
        std::printf("  editor timer work meanwhile: %zu events, median %.1f ms, longest %.1f ms\n", slices.count,
                    slices.median, slices.max);
        const Spread& t = g_typingAfterOpen[mb];
        std::printf("  typing 1 s after the choice: min %.1f median %.1f max %.1f ms (%zu of %d keys painted)\n",
                    t.min, t.median, t.max, t.count, kKeysAfterOpen);
        if (t.count > 0)
            printFigure(("  max key after opening " + std::to_string(mb) + " MB").c_str(), t.max, "ms", kKeyMaxMs);
        else
            std::printf("  no key was painted within 3 s  over\n");
        const Spread& p = g_pausedTypingAfterOpen[mb];
        std::printf("  then keys %d ms apart: min %.1f median %.1f max %.1f ms (%zu of %d keys painted)\n", kKeyPauseMs,
                    p.min, p.median, p.max, p.count, kPausedKeys);
        if (p.count > 0)
            printFigure(("  max key " + std::to_string(kKeyPauseMs) + " ms apart, " + std::to_string(mb) + " MB").c_str(),
                        p.max, "ms", kKeyMaxMs);
    }
}

} // namespace

int main(int argc, char** argv)
{
    WatchingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_dir = std::make_unique<QTemporaryDir>();
    g_keyboard = std::make_unique<XKeyboard>();
    CreateForms();
    FormMain->show();
    app.watchPaintOf(FormMain->m_reCode->viewport());
    app.timeScintillaTimers();
    pumpFor(300);

    benchmark::RunSpecifiedBenchmarks();
    printSummary();

    benchmark::Shutdown();
    DestroyForms();
    g_keyboard.reset();
    g_dir.reset();
    return 0;
}
