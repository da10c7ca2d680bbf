// Long runs under load, for `make soak`: output, the timer, and Game Start.
// Each prints its figures.

#include "AppFixture.h"
#include "BenchSupport.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Needs the forms: the chunk runs in the console's Lua state, so initTestCase must have called
// CreateForms.
void run(const QByteArray& chunk) { RunChunk(FormConsole->m_pLua, chunk.constData(), size_t(chunk.size())); }

// Handles the events pending now and returns; it doesn't wait for timers that are not yet due.
void settle() { QCoreApplication::processEvents(); }

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateForms(); }
    void cleanupTestCase() { DestroyForms(); }
    void init() { FormMain->ResetScript(); }

    // The exact count below holds only if the reset after the warm-up empties the pane; otherwise
    // it would be 1,001,000.
    void millionLinesThenReset()
    {
        // Warm up, so that the figures show the panes and not first use.
        run("for i = 1, 1000 do print(i) end");
        FormMain->ResetScript();
        settle();
        const double before = residentMegabytes();
        run("for i = 1, 1000000 do print(i) end");
        // Both panes take the printed lines, so both are flushed before the measurement; lines
        // still pending would be missing from the count.
        FormMain->m_reOutput->flush();
        FormConsole->m_reOutput->flush();
        const double full = residentMegabytes();
        QCOMPARE(FormMain->m_reOutput->paneLineCount(), 1000000);
        FormMain->ResetScript();
        settle();
        const double after = residentMegabytes();
        qInfo("1,000,000 lines: %.1f MB before, %.1f MB with full panes, %.1f MB after Reset", before, full, after);
        QVERIFY2(after < before + 20, "memory did not come back after Reset");
    }

    void fastTimerForAMinute()
    {
        QTemporaryDir dir;
        QFile game(dir.filePath("main.lua"));
        QVERIFY(game.open(QIODevice::WriteOnly));
        // n counts ticks. The box's left edge runs from 0 to 699 and starts over, and one tick in
        // a hundred prints, so drawing far outweighs output.
        game.write("n = 0\n"
                   "function WindowUpdate() end\n"
                   "function TimerMain()\n"
                   "  n = n + 1\n"
                   "  ClearScreen() FillBoxOut(n % 700, 10, n % 700 + 50, 60) TextOut(10, 100, 'tick ' .. n)\n"
                   "  if n % 100 == 0 then print(n) end\n"
                   "end\n"
                   "function main() SetTimerInterval(1) TimerStart() end\n");
        game.close();
        const QString previous = QDir::currentPath();
        // The click is made with the folder of main.lua as the current directory, which is put
        // back at once, before the long wait.
        QDir::setCurrent(dir.path());
        FormMain->SpeedButton7Click();
        QDir::setCurrent(previous);

        // An unset, non-numeric, zero or negative value falls back to 60 seconds.
        const int seconds = qEnvironmentVariableIntValue("ORVANE_SOAK_SECONDS") > 0
                                ? qEnvironmentVariableIntValue("ORVANE_SOAK_SECONDS") : 60;
        // Two seconds of running come before the baseline, so start-up memory is not taken for
        // growth.
        QTest::qWait(2000);
        settle();
        const double start = residentMegabytes();
        const int startLines = FormMain->m_reOutput->paneLineCount();
        QTest::qWait(seconds * 1000);
        settle();
        const double end = residentMegabytes();
        const int lines = FormMain->m_reOutput->paneLineCount() - startLines;
        run("TimerStop()");
        // Two panes hold each line: its digits, a line break, and a style byte each.
        const double textMegabytes = 2.0 * lines * 2 * 8 / (1024.0 * 1024.0);
        qInfo("timer at 1 ms for %d s: %d lines printed, %.1f MB at start, %.1f MB at end (panes' text about %.1f MB)",
              seconds, lines, start, end, textMegabytes);
        for (const PaneLine& line : editorLines())
            QVERIFY(line.second != OutputPane::Red);
        // At one tick per millisecond, 60 seconds give at most about 60,000 ticks and 600 lines.
        // At 32 bytes a line that is about 0.02 MB, so the fixed 10 MB decides unless the run is
        // very long.
        QVERIFY2(end - start < textMegabytes + 10, "memory grew beyond the panes' text");
    }

    void thousandGameStarts()
    {
        QTemporaryDir dir;
        QFile game(dir.filePath("main.lua"));
        QVERIFY(game.open(QIODevice::WriteOnly));
        game.write("function WindowUpdate() ClearScreen() end\n"
                   "function main() SetPixelColor('0x00FF00') FillBoxOut(1, 1, 50, 50) TextOut(5, 5, 'go') end\n");
        game.close();
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        // One start before the baseline keeps first-use memory out of the figures.
        FormMain->SpeedButton7Click();
        settle();
        const double start = residentMegabytes();
        // The current directory stays on the game's folder until the loop is over, since each
        // click starts the game anew.
        for (int i = 0; i < 1000; ++i) {
            FormMain->SpeedButton7Click();
            QCoreApplication::processEvents();
        }
        settle();
        const double end = residentMegabytes();
        QDir::setCurrent(previous);
        qInfo("1,000 Game Starts: %.1f MB before, %.1f MB after", start, end);
        // The script prints nothing, so any line here fails the test.
        QCOMPARE(editorLines(), PaneLines{});
        QVERIFY2(end - start < 20, "memory grew over the Game Starts");
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
