// What the editor's helpers cost a key, on an X server with the window
// shown, with no reader and (run by scripts/run-benches.sh a second time)
// with accessibility on: a key at line 99,990 of 100,000 against the same
// key in a small file (the accessible text answers the caret's offset at
// every paint), and in a 10 MB file the letters that open and narrow the
// completion list against a comma (the document's words). Each key is
// timed from its arrival in the program to the end of the paint that shows
// it, the list's own paint included where the key opens it; the X
// timestamps' figures (whole milliseconds) are printed too.

#include "BenchSupport.h"
#include "DesktopSupport.h"

#include "editor/FormMain.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <QListWidget>

#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kDeepLines = 100000;
constexpr int kDeepLine = 99990;
constexpr int kSmallLines = 100;
constexpr int kSmallLine = 90;
constexpr int kKeys = 40;
constexpr int kWordRounds = 12;
constexpr qint64 kCompletionBytes = qint64(10) << 20;
constexpr int kKeyPauseMs = 40;
constexpr int kKeySpreadMs = 30;
constexpr double kQuietSeconds = 0.2;
constexpr int kIdleGiveUpMs = 60000;
constexpr double kMaxRatio = 2.0;

std::unique_ptr<XKeyboard> g_keyboard;
std::map<std::string, Spread> g_handling; // by case, ms from arrival to painted
std::map<std::string, Spread> g_stamped;  // by case, ms from the X stamp

CodeEditor* editor() { return FormMain->m_reCode; }

QByteArray scriptLines(int lines)
{
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += "local a" + QByteArray::number(i).rightJustified(7, '0') + " = " + QByteArray::number((i * 7919) % 1000000)
                + " * k + 1\n";
    return text;
}

QByteArray scriptOfBytes(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += "local a" + QByteArray::number(i).rightJustified(7, '0') + " = " + QByteArray::number((i * 7919) % 1000000)
                + " * k + 1\n";
    return text;
}

void waitForIdle()
{
    IdleWatch idle;
    idle.start(monotonicSecondsNow(), kQuietSeconds);
    pumpUntil([&] { return idle.idleSince() > 0; }, kIdleGiveUpMs, 250);
}

// Types one key through the X server and waits for its paint; false if
// none came within 3 s.
bool typeKey(const std::string& key)
{
    auto* app = watchingApp();
    const std::size_t before = app->latencyCount();
    g_keyboard->sendSoon("key " + key, kKeySpreadMs);
    const bool painted = pumpUntil([&] { return app->latencyCount() > before; }, 3000);
    if (!painted)
        app->forgetKey();
    pumpFor(kKeyPauseMs);
    return painted;
}

// Keys whose times count, and the keys between them that put the text back.
struct Measured {
    std::vector<double> handling, stamped;
    void takeLast()
    {
        std::vector<double> h = watchingApp()->takeHandlingTimes(), s = watchingApp()->takeLatencies();
        if (!h.empty())
            handling.push_back(h.back());
        if (!s.empty())
            stamped.push_back(s.back());
    }
    void forget()
    {
        watchingApp()->takeHandlingTimes();
        watchingApp()->takeLatencies();
    }
    void store(const std::string& name, benchmark::State& state)
    {
        g_handling[name] = spreadOf(handling);
        g_stamped[name] = spreadOf(stamped);
        state.counters["mean_ms"] = g_handling[name].mean;
    }
};

void showText(const QByteArray& text, int line)
{
    editor()->setTextBytes(text.constData());
    editor()->SendScintilla(QsciScintilla::SCI_GOTOLINE, long(line));
    focusWindowOf(*g_keyboard, editor());
    waitForIdle();
}

void BM_KeyAtLine(benchmark::State& state)
{
    const bool deep = state.range(0) != 0;
    showText(scriptLines(deep ? kDeepLines : kSmallLines), deep ? kDeepLine : kSmallLine);
    Measured keys;
    keys.forget();
    int i = 0;
    for (auto _ : state) {
        // A letter, then its deletion: the line stays as it was.
        if (!typeKey(i++ % 2 == 0 ? "x" : "BackSpace")) {
            state.SkipWithError("a key was not painted within 3 s");
            break;
        }
        keys.takeLast();
        state.SetIterationTime(keys.handling.back() / 1e3);
    }
    keys.store(deep ? "key at line 99,990 of 100,000" : "key in a 100-line file", state);
    editor()->clearText();
}

// At line 1 of a 10 MB file, on a line of its own: "pri" opens the list
// at its third letter, "n" narrows it; a comma for comparison.
void BM_CompletionKeys(benchmark::State& state)
{
    const int kind = int(state.range(0)); // 0 comma, 1 the opening letter, 2 the narrowing one
    const bool letters = kind != 0;
    QByteArray text = scriptOfBytes(kCompletionBytes);
    const qsizetype secondLine = text.indexOf('\n') + 1;
    text.insert(secondLine, "\n");
    showText(text, 1);
    Measured keys;
    for (auto _ : state) {
        keys.forget();
        bool painted = true;
        if (letters) {
            painted = typeKey("p") && typeKey("r") && typeKey("i");
            if (kind == 1)
                keys.takeLast(); // the list opens
            keys.forget();
            painted = painted && typeKey("n");
            if (kind == 2)
                keys.takeLast(); // and narrows
            painted = painted && typeKey("Escape");
            for (int k = 0; k < 4 && painted; ++k)
                painted = typeKey("BackSpace");
        } else {
            painted = typeKey("comma");
            keys.takeLast();
            painted = painted && typeKey("BackSpace");
        }
        if (!painted) {
            state.SkipWithError("a key was not painted within 3 s");
            break;
        }
        state.SetIterationTime(keys.handling.empty() ? 0 : keys.handling.back() / 1e3);
    }
    keys.store(kind == 1 ? "letter opening completion, 10 MB" : kind == 2 ? "letter narrowing completion, 10 MB"
                                                                    : "comma, 10 MB",
               state);
    editor()->clearText();
}

BENCHMARK(BM_KeyAtLine)->Arg(0)->Arg(1)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompletionKeys)->Arg(0)->Arg(1)->Arg(2)->Iterations(kWordRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void printRatio(const char* what, const std::string& slow, const std::string& quick)
{
    if (!g_handling.count(slow) || !g_handling.count(quick) || g_handling[quick].mean <= 0)
        return;
    printFigure(what, g_handling[slow].mean / g_handling[quick].mean, "x", kMaxRatio);
}

void printSummary()
{
    std::printf("\nOn the X server, windows shown, %s; key arrival to painted, ms:\n", readerState());
    for (const auto& [name, s] : g_handling) {
        const Spread& x = g_stamped[name];
        std::printf("%-46s mean %6.2f median %6.2f max %6.2f (X stamps: median %.0f, max %.0f; %zu keys)\n",
                    name.c_str(), s.mean, s.median, s.max, x.median, x.max, s.count);
    }
    printRatio("key at line 99,990 / small file (means)", "key at line 99,990 of 100,000", "key in a 100-line file");
    printRatio("letter opening completion / comma, 10 MB (means)", "letter opening completion, 10 MB", "comma, 10 MB");
    printRatio("letter narrowing completion / comma, 10 MB (means)", "letter narrowing completion, 10 MB",
               "comma, 10 MB");
}

} // namespace

int main(int argc, char** argv)
{
    WatchingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_keyboard = std::make_unique<XKeyboard>();
    CreateForms();
    FormMain->show();
    app.watchPaintOf(FormMain->m_reCode->viewport());
    // The letter that opens the list is shown once the list is painted.
    if (auto* list = FormMain->findChild<QListWidget*>(QStringLiteral("completionList")))
        app.watchPopupPaintOf(list->viewport());
    pumpFor(300);
    std::printf("Accessibility: %s\n", readerState());

    benchmark::RunSpecifiedBenchmarks();
    printSummary();

    benchmark::Shutdown();
    DestroyForms();
    g_keyboard.reset();
    return 0;
}
