// The editor's Open and Save on a 100,000-line script against OrvaneFile
// moving the same bytes alone, and typing into that script. A summary at the
// end prints the times, the ratios and the targets.

#include "BenchSupport.h"

#include "editor/FormMain.h"
#include "shared/Forms.h"
#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Times opening, saving and typing in the real editor form, with one generated script as the
// input. Each benchmark leaves its seconds under a short key in measuredSeconds(), and main turns
// these into the summary once all have run, dividing by the key of a bare OrvaneFile run where one
// is named. The script and the forms must exist before the benchmarks start, since these use
// g_script and FormMain unchecked. The editor is shared, so the save and typing benchmarks first
// load the script again.
constexpr int kLines = 100000;
constexpr int kKeystrokes = 200;

struct ScriptFile {
    QTemporaryDir dir;
    QString path;
    QByteArray disk; // CR LF lines, as a saved script has them
    long textLength = 0; // in the editor: LF lines
};

// Made in main, before any benchmark runs.
std::unique_ptr<ScriptFile> g_script;

void makeScript()
{
    g_script = std::make_unique<ScriptFile>();
    g_script->path = g_script->dir.filePath("big.lua");
    // Both numbers are padded to six digits, so each line has 32 bytes with its CR LF and the file
    // has 3,200,000. The product stays below 792 million and fits an int.
    for (int i = 0; i < kLines; ++i)
        g_script->disk += QString::asprintf("local a%06d = %06d * k + 1\r\n", i, (i * 7919) % 1000000).toUtf8();
    // One CR per line is gone in the editor: 3,200,000 - 100,000 = 3,100,000.
    g_script->textLength = g_script->disk.size() - kLines;
    QFile file(g_script->path);
    if (!file.open(QIODevice::WriteOnly) || file.write(g_script->disk) != g_script->disk.size()) {
        std::perror("writing the script");
        std::exit(1);
    }
}

// Answers the open dialog from inside its own loop, as a user typing the path would.
void answerOpenDialog(const QString& path)
{
    // Has to be called before the dialog opens, because OpenScript does not return until the
    // dialog is answered. The timer fires in the dialog's event loop; if no file dialog is active
    // yet, the function queues itself again.
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerOpenDialog(path);
            return;
        }
        dialog->selectFile(path);
        // fileNameEdit is the line edit inside Qt's own file dialog; a native dialog would not
        // have it. The full path is set there because accept reads the name from this field.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

bool scriptIsInTheEditor()
{
    // The length stands in for a comparison of the whole text. The script is plain ASCII, so bytes
    // and characters count the same.
    return FormMain->m_reCode->textLength() == g_script->textLength && !FormMain->m_reCode->isModified();
}

void openThroughTheDialog()
{
    answerOpenDialog(g_script->path);
    FormMain->OpenScript();
}

void BM_OpenScript(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        // Emptied off the clock, so that the check below cannot pass on the text of the previous
        // iteration.
        state.PauseTiming();
        FormMain->m_reCode->clearText();
        state.ResumeTiming();
        // A second clock beside the library's, because the summary needs the figure after the
        // benchmark has ended.
        Stopwatch watch;
        openThroughTheDialog();
        total += watch.seconds();
        if (!scriptIsInTheEditor()) {
            state.SkipWithError("the script did not reach the editor");
            break;
        }
    }
    measuredSeconds()["open"] = total / double(state.iterations());
}

// What OpenScript does past the dialog, to tell the two apart.
void BM_OpenWithoutDialog(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(g_script->path);
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        OrvaneFile file;
        OrvaneString text;
        if (!file.OpenRead(path.constData()) || file.ReadAll(text) < 0) {
            state.SkipWithError("OpenRead failed");
            break;
        }
        // Here the clearing is part of the measured time, unlike in BM_OpenScript.
        FormMain->m_reCode->clearText();
        FormMain->m_reCode->setTextBytes(text.c_str());
        file.Close();
        total += watch.seconds();
    }
    measuredSeconds()["open core"] = total / double(state.iterations());
}

void BM_BareRead(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(g_script->path);
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        OrvaneFile file;
        OrvaneString text;
        // The count must equal the LF length, which also proves that ReadAll dropped the CRs.
        if (!file.OpenRead(path.constData()) || file.ReadAll(text) != g_script->textLength) {
            state.SkipWithError("ReadAll failed");
            break;
        }
        file.Close();
        benchmark::DoNotOptimize(text.c_str());
        total += watch.seconds();
    }
    // The library may call a benchmark several times with growing iteration counts. Each call
    // overwrites the entry, so the last one stays.
    measuredSeconds()["read"] = total / double(state.iterations());
}

// A change and its undo: the same text, but no longer at the save point.
void touchScript()
{
    // The suffixes on the numbers choose between the overloads of SendScintilla; a plain 0 could
    // also be taken for a pointer.
    FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_INSERTTEXT, 0UL, "x");
    FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_DELETERANGE, 0UL, 1L);
}

void BM_SaveScript(benchmark::State& state)
{
    // Opening first gives the editor the text and the file name. The saves then write the same
    // text back to that file, so the benchmarks after this one still find the expected length.
    openThroughTheDialog();
    if (!scriptIsInTheEditor()) {
        state.SkipWithError("the script did not reach the editor");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The text must be marked as modified before each save, or the check for a cleared mark
        // would prove nothing.
        touchScript();
        state.ResumeTiming();
        Stopwatch watch;
        FormMain->SaveScript();
        total += watch.seconds();
        if (FormMain->m_reCode->isModified()) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    measuredSeconds()["save"] = total / double(state.iterations());
}

// The safe save alone, of the same text: open, write, close (sync and rename).
void BM_BareWrite(benchmark::State& state)
{
    // A file of its own, so that the script the other benchmarks open is left alone.
    const QByteArray path = QFile::encodeName(g_script->dir.filePath("bare.lua"));
    QByteArray text = g_script->disk;
    text.replace("\r\n", "\n");
    const OrvaneString string(text.constData());
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        OrvaneFile file;
        // Close belongs to the condition because the save is complete only when it succeeds.
        if (!file.OpenWrite(path.constData()) || file.Write(string) != string.Length() || !file.Close()) {
            state.SkipWithError("the safe save failed");
            break;
        }
        total += watch.seconds();
    }
    measuredSeconds()["write"] = total / double(state.iterations());
}

// Typed as a user types code: short lines, each ended by Return.
constexpr char kTyped[] = "local n = n + 1\n";

void sendKey(QEvent::Type type, char ch)
{
    const bool enter = ch == '\n';
    // Qt's letter codes are those of the capitals, so 'n' becomes Qt::Key_A + 13, which is Key_N.
    // The digits, spaces and signs in kTyped have the same code in Qt as in ASCII.
    const int key = enter ? Qt::Key_Return : ch >= 'a' && ch <= 'z' ? Qt::Key_A + (ch - 'a') : ch;
    QKeyEvent event(type, key, Qt::NoModifier, enter ? QStringLiteral("\r") : QString(QLatin1Char(ch)));
    // sendEvent returns after the editor has handled the key, so the work falls inside the
    // stopwatch and the event may live on the stack.
    QApplication::sendEvent(FormMain->m_reCode, &event);
}

// Each key's release runs UpdateStatus, as in the window; with 'paint', the
// editor also repaints after every key.
void typeIntoTheMiddle(benchmark::State& state, bool paint, const char* name)
{
    openThroughTheDialog();
    FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_GOTOLINE, long(kLines / 2));
    // Work left over from opening and jumping is done here, so that the first keystroke is not
    // charged for it.
    QCoreApplication::processEvents();
    const QString statusBefore = FormMain->lblLineCol->text();
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        for (int i = 0; i < kKeystrokes; ++i) {
            // The terminating zero is left out, which makes 16 characters. 200 keystrokes are 12
            // whole lines and the 8 characters "local n ".
            const char ch = kTyped[i % (sizeof kTyped - 1)];
            sendKey(QEvent::KeyPress, ch);
            sendKey(QEvent::KeyRelease, ch);
            // repaint paints at once; update would only queue a paint that the stopwatch might
            // miss.
            if (paint)
                FormMain->m_reCode->viewport()->repaint();
        }
        total += watch.seconds();
    }
    if (FormMain->lblLineCol->text() == statusBefore)
        state.SkipWithError("the status did not follow the typing");
    const double perKey = total / double(state.iterations()) / kKeystrokes;
    measuredSeconds()[name] = perKey;
    state.counters["ms_per_key"] = perKey * 1e3;
}

void BM_Typing(benchmark::State& state) { typeIntoTheMiddle(state, false, "key"); }
void BM_TypingWithPaint(benchmark::State& state) { typeIntoTheMiddle(state, true, "key+paint"); }

// Wall time, because waiting for the disk does not show up as CPU time.
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenWithoutDialog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BareWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveScript)->Unit(benchmark::kMillisecond)->UseRealTime();
// Typed text is not removed between iterations, so the fixed count limits the growth to 5 * 200
// keys.
BENCHMARK(BM_Typing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TypingWithPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double secondsOf(const char* name)
{
    // A benchmark left out by a filter has no entry and gives 0, which printLine takes as not
    // measured. find avoids creating the entry.
    const auto found = measuredSeconds().find(name);
    return found == measuredSeconds().end() ? 0 : found->second;
}

// One summary line: the time, its ratio to a baseline, and the target when there is one.
void printLine(const char* what, const char* name, const char* baseline, double maxRatio, double maxMs)
{
    const double seconds = secondsOf(name);
    if (seconds <= 0)
        return;
    std::printf("%-34s %9.3f ms", what, seconds * 1e3);
    const double base = baseline ? secondsOf(baseline) : 0;
    if (base > 0)
        std::printf("  %6.2fx %-5s", seconds / base, baseline);
    // A limit of 0 means no target. A save of 30 ms against a bare write of 12 ms prints 2.50x and
    // is within 3x.
    if (maxRatio > 0 && base > 0)
        std::printf("  %s %.0fx", seconds / base <= maxRatio ? "within" : "OVER", maxRatio);
    if (maxMs > 0)
        std::printf("  %s %.0f ms", seconds * 1e3 <= maxMs ? "within" : "OVER", maxMs);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, whose constructor picks the platform plugin.
    useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    makeScript();
    CreateForms();
    FormMain->show();
    QCoreApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d lines, %.1f MB on disk:\n", kLines, g_script->disk.size() / 1e6);
    printLine("Open (dialog, read, editor)", "open", "read", 0, 1000);
    printLine("Open without the dialog", "open core", "read", 0, 0);
    printLine("Save (named, Puts, safe save)", "save", "write", 3, 0);
    printLine("Keystroke + UpdateStatus", "key", nullptr, 0, 1);
    printLine("Keystroke + UpdateStatus + paint", "key+paint", nullptr, 0, 0);

    benchmark::Shutdown();
    // The forms are widgets and have to go while the QApplication still exists.
    DestroyForms();
    g_script.reset();
    return 0;
}
