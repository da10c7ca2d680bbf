// A 200 MB script opened through the dialog, on an X server with the window
// shown: the first click into the text, Ctrl+End, typing there, Ctrl+Home
// and another click, each through the X server a moment after the last.
// The figure is the longest the GUI thread spent on any one event meanwhile,
// which is how long the editor stood frozen; it must stay under a second.
// Then files of 1 to 8 MB, of short lines and of long ones: each is opened
// afresh and one thing done at once, while its lines still wrap (the first
// click, Ctrl+End, Page Down, typing, the view scrolled to the end and a
// click there). The largest size that still wraps must freeze for less
// than half a second here, to leave room for a slower machine.

#include "BenchSupport.h"
#include "DesktopSupport.h"

#include "editor/FormMain.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

constexpr qint64 kBytes = qint64(200) << 20;
constexpr double kFreezeBoundMs = 1000;
constexpr int kPauseMs = 1500;
constexpr double kWrappedBoundMs = 500;
constexpr int kLongLineBytes = 2000;

// Times each event the loop hands out (not the ones nested in it).
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        const double start = monotonicSecondsNow();
        const QEvent::Type type = event->type();
        const QByteArray name = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = (monotonicSecondsNow() - start) * 1e3;
        --m_depth;
        if (m_watching && ms > m_longestMs) {
            m_longestMs = ms;
            m_longest = name + " event " + QByteArray::number(int(type));
        }
        return handled;
    }

    void watch(bool on)
    {
        m_watching = on;
        m_longestMs = 0;
        m_longest.clear();
    }
    double longestMs() const { return m_longestMs; }
    QByteArray longest() const { return m_longest; }

private:
    int m_depth = 0;
    bool m_watching = false;
    double m_longestMs = 0;
    QByteArray m_longest;
};

TimingApplication* timingApp() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

std::unique_ptr<QTemporaryDir> g_dir;
std::unique_ptr<XKeyboard> g_keyboard;
struct Step {
    std::string what;
    double longestMs;
    QByteArray event;
};
std::vector<Step> g_steps;
std::vector<Step> g_fresh; // the files opened afresh

QByteArray scriptOfBytes(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += "local a" + QByteArray::number(i).rightJustified(8, '0') + " = " + QByteArray::number((i * 7919) % 1000000)
                + " * k + 1\r\n";
    return text;
}

// Lines of some thousand bytes: each wraps into many rows.
QByteArray longLinesOfBytes(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes + kLongLineBytes);
    for (int i = 0; text.size() < bytes; ++i) {
        QByteArray line = "t" + QByteArray::number(i) + " = {";
        while (line.size() < kLongLineBytes)
            line += "a" + QByteArray::number(line.size()) + " = " + QByteArray::number(i % 97) + ", ";
        text += line + "}\r\n";
    }
    return text;
}

void answerOpenDialog(const QString& path)
{
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerOpenDialog(path);
            return;
        }
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

// One thing the user does, then the pause after it, watched together.
void step(const std::string& what, const std::string& command)
{
    timingApp()->watch(true);
    g_keyboard->send(command);
    pumpFor(kPauseMs);
    g_steps.push_back({what, timingApp()->longestMs(), timingApp()->longest()});
    timingApp()->watch(false);
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

std::string clickInView(CodeEditor* editor, int y)
{
    const std::string id = std::to_string(editor->window()->winId());
    const QPoint at = editor->viewport()->mapTo(editor->window(), QPoint(200, y));
    return "mousemove --window " + id + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1";
}

enum FreshEvent { kFirstClick, kCtrlEnd, kPageDown, kTyping, kClickAtTheEnd, kFreshEvents };
const char* const kFreshNames[] = {"first click", "Ctrl+End", "Page Down", "typing", "scroll to the end, click"};

// Opens the file and does one thing at once, while the lines wrap.
void BM_FreshOpen(benchmark::State& state)
{
    const qint64 megabytes = state.range(0);
    const bool longLines = state.range(1) != 0;
    const auto event = FreshEvent(state.range(2));
    const QString path = g_dir->filePath(QStringLiteral("fresh.lua"));
    const QByteArray text = longLines ? longLinesOfBytes(megabytes << 20) : scriptOfBytes(megabytes << 20);
    if (!writeFile(path, text)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    for (auto _ : state) {
        CodeEditor* editor = FormMain->m_reCode;
        editor->clearText();
        pumpFor(100);
        answerOpenDialog(path);
        FormMain->OpenScript();
        focusWindowOf(*g_keyboard, editor);
        timingApp()->watch(true);
        switch (event) {
        case kFirstClick:
            g_keyboard->send(clickInView(editor, 60));
            break;
        case kCtrlEnd:
            g_keyboard->send("key ctrl+End");
            break;
        case kPageDown:
            g_keyboard->send("key Next");
            break;
        case kTyping:
            g_keyboard->send("type --delay 50 abc");
            break;
        case kClickAtTheEnd:
            // As a drag of the scroll bar to its end, then a click there.
            QTimer::singleShot(0, editor, [editor] {
                editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
            });
            g_keyboard->send(clickInView(editor, 60));
            break;
        case kFreshEvents:
            break;
        }
        pumpFor(kPauseMs);
        const std::string what = std::to_string(megabytes) + " MB" + (longLines ? " long lines, " : ", ")
                                 + kFreshNames[event] + (editor->wrapMode() == QsciScintilla::WrapNone ? " (unwrapped)" : "");
        g_fresh.push_back({what, timingApp()->longestMs(), timingApp()->longest()});
        timingApp()->watch(false);
        state.SetIterationTime(timingApp()->longestMs() / 1e3);
    }
    FormMain->m_reCode->clearText();
}

void freshArguments(benchmark::internal::Benchmark* bench)
{
    for (const int megabytes : {1, 2, 4, 6, 8})
        for (const int longLines : {0, 1})
            for (int event = 0; event < kFreshEvents; ++event)
                bench->Args({megabytes, longLines, event});
}
BENCHMARK(BM_FreshOpen)->Apply(freshArguments)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LargeFile(benchmark::State& state)
{
    const QString path = g_dir->filePath(QStringLiteral("large.lua"));
    {
        QFile file(path);
        const QByteArray text = scriptOfBytes(kBytes);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            state.SkipWithError("cannot write the file");
            return;
        }
    }
    for (auto _ : state) {
        answerOpenDialog(path);
        FormMain->OpenScript();
        CodeEditor* editor = FormMain->m_reCode;
        focusWindowOf(*g_keyboard, editor);
        pumpFor(kPauseMs);
        const std::string id = std::to_string(editor->viewport()->winId() ? editor->window()->winId() : 0);
        const QPoint at = editor->viewport()->mapTo(editor->window(), QPoint(200, 60));
        const std::string click = "mousemove --window " + id + " " + std::to_string(at.x()) + " "
                                  + std::to_string(at.y()) + " click 1";
        step("first click", click);
        step("Ctrl+End", "key ctrl+End");
        step("typing at the end", "type --delay 50 abc");
        step("Ctrl+Home", "key ctrl+Home");
        step("another click", click);
        double longest = 0;
        for (const Step& s : g_steps)
            longest = std::max(longest, s.longestMs);
        state.SetIterationTime(longest / 1e3);
        state.counters["resident_MB"] = residentMegabytes();
    }
    FormMain->m_reCode->clearText();
}
BENCHMARK(BM_LargeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printSummary()
{
    std::printf("\n200 MB file, windows shown, %s; the longest event of each step:\n", readerState());
    double longest = 0;
    for (const Step& s : g_steps) {
        std::printf("  %-20s %8.1f ms  (%s)\n", s.what.c_str(), s.longestMs, s.event.constData());
        longest = std::max(longest, s.longestMs);
    }
    printFigure("longest freeze, 200 MB file", longest, "ms", kFreezeBoundMs);
    if (g_fresh.empty())
        return;
    std::printf("\nFiles opened afresh, one thing done at once, %s; the longest event:\n", readerState());
    double wrapped = 0;
    for (const Step& s : g_fresh) {
        std::printf("  %-48s %8.1f ms  (%s)\n", s.what.c_str(), s.longestMs, s.event.constData());
        wrapped = std::max(wrapped, s.longestMs);
    }
    printFigure("longest freeze, files opened afresh", wrapped, "ms", kWrappedBoundMs);
}

} // namespace

int main(int argc, char** argv)
{
    TimingApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_dir = std::make_unique<QTemporaryDir>();
    g_keyboard = std::make_unique<XKeyboard>();
    CreateForms();
    FormMain->show();
    pumpFor(300);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    DestroyForms();
    g_keyboard.reset();
    g_dir.reset();
    return 0;
}
