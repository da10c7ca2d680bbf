// Scripts that misbehave on purpose, through every way a script is run: the
// program survives each and reports it as its row of the table says.

#include "screen/ScreenFixture.h"

#include <QMessageBox>
#include <QRegularExpression>

namespace {

// Feeds misbehaving scripts to the program by the editor's run command, by the console's input
// line and by a mouse callback, then matches the editor pane against expected colours and
// patterns. The table test multiplies each script by the three ways, and runThrough and
// compareLines do the work for one row. The remaining tests cover what a table cannot: a trap on
// global lookups, garbage collection during a repaint, and message boxes that nest through the
// timer. Each test starts from a reset state, to which the screen functions and quiet event
// functions must be added again.
enum class Path { Run, Console, Callback };

// A line of the editor pane: its colour and a pattern its text must match.
struct Expect {
    int style;
    // Unanchored unless it has ^ and $, so "stack overflow" may stand anywhere in the line while
    // the others fix the whole text.
    QString pattern;
};
using Expects = QList<Expect>;

} // namespace

// Lets QFETCH and addColumn carry the list in a QVariant. It has to stand outside the namespace
// and after the full type.
Q_DECLARE_METATYPE(Expects)

class TestHostile : public QObject {
    Q_OBJECT

private:
    static void runThrough(Path path, const QByteArray& code)
    {
        switch (path) {
        case Path::Run:
            FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_SETTEXT, code.constData());
            FormMain->RunScript();
            break;
        case Path::Console:
            FormConsole->m_edInput->setText(QString::fromUtf8(code));
            QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
            break;
        case Path::Callback: {
            // RunChunk only defines the function here. The code itself runs later, inside the
            // event handler, where an error has no calling script to catch it.
            const QByteArray define = "function MouseMove() " + code + " end";
            RunChunk(FormConsole->m_pLua, define.constData(), size_t(define.size()));
            // The two points differ, so that two separate move events arrive and the code runs
            // twice.
            QTest::mouseMove(FormScreen, QPoint(10, 10));
            QTest::mouseMove(FormScreen, QPoint(11, 12));
            break;
        }
        }
    }

    static void compareLines(const Expects& expected)
    {
        const PaneLines lines = editorLines();
        // A failed check leaves this helper only, not the test that called it. Comparing the sizes
        // first keeps expected[i] within range.
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines[i].second, expected[i].style);
            // Only the first 200 bytes are matched, which keeps the huge line cheap: its pattern
            // "^x{200}$" fits exactly that piece.
            QVERIFY2(QRegularExpression(expected[i].pattern).match(QString::fromUtf8(lines[i].first.left(200))).hasMatch(),
                     qPrintable(QString::fromUtf8(lines[i].first.left(200)) + " !~ " + expected[i].pattern));
        }
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormScreen->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        FormMain->ResetScript();
        // The reset drops the registered functions along with the old state, so this has to follow
        // it.
        RegisterScreenApi(FormConsole->m_pLua);
        // Every other event function exists, so only the case's own lines show.
        const QByteArray quiet = "function WindowUpdate() end function TimerMain() end";
        // Without these stubs a repaint or a tick would add its own red line about calling a nil
        // value and upset the line counts.
        RunChunk(FormConsole->m_pLua, quiet.constData(), size_t(quiet.size()));
    }

    void survives_data()
    {
        QTest::addColumn<int>("path");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<Expects>("once"); // the lines of one run of the code

        const struct {
            const char* name;
            const char* code;
            Expects lines;
        } cases[] = {
            {"unbounded recursion", "local function f() return f() + 1 end f()",
             {{OutputPane::Red, "stack overflow"}}},
            {"error(nil)", "error(nil)", {{OutputPane::Red, "^\\(error object is a nil value\\)$"}}},
            {"error({})", "error({})", {{OutputPane::Red, "^\\(error object is a table value\\)$"}}},
            {"error value whose __tostring fails",
             "error(setmetatable({}, {__tostring = function() error('y') end}))",
             {{OutputPane::Red, "^\\(error object is a table value\\)$"}}},
            {"error value whose __tostring never returns",
             "error(setmetatable({}, {__tostring = function() while true do end end}))",
             {{OutputPane::Red, "^\\(error object is a table value\\)$"}}},
            {"coroutine that errors", "coroutine.wrap(function() error('c') end)()",
             {{OutputPane::Red, "^\\[string \"line\"\\]:1: .*c$"}}},
            {"tostring that errors", "tostring = function() error('t') end print(1)",
             {{OutputPane::Red, "^\\[string \"line\"\\]:1: t$"}}},
            {"print of 50 MB", "print(string.rep('x', 50 * 1024 * 1024))", {{OutputPane::Blue, "^x{200}$"}}},
        };
        // Eight scripts by three ways give 24 rows, named for example "error(nil) via console".
        for (const auto& c : cases) {
            for (Path path : {Path::Run, Path::Console, Path::Callback}) {
                const char* via = path == Path::Run ? "run" : path == Path::Console ? "console" : "callback";
                // The callback runs once per mouse move, and there are two.
                Expects lines = c.lines;
                // A script with one expected line gets two here, both the same.
                if (path == Path::Callback)
                    lines += c.lines;
                QTest::addRow("%s via %s", c.name, via) << int(path) << QByteArray(c.code) << lines;
            }
        }
    }
    void survives()
    {
        QFETCH(int, path);
        QFETCH(QByteArray, code);
        QFETCH(Expects, once);
        // A script that never returns would hang at this point, so coming back is itself part of
        // the check.
        runThrough(Path(path), code);
        compareLines(once);
        // And the state still runs scripts.
        QCOMPARE(RunChunk(FormConsole->m_pLua, "alive = true", 12), CallOutcome::Ok);
    }

    void globalsThatRaiseOnLookup()
    {
        const QByteArray trap = "setmetatable(_G, {__index = function(_, k) error('x', 0) end})";
        RunChunk(FormConsole->m_pLua, trap.constData(), size_t(trap.size()));
        // Every event looks its function up and finds the trap.
        QTest::mouseMove(FormScreen, QPoint(30, 30));
        // A click is a press and a release. With the move before it that makes three events, hence
        // at least three lines below.
        QTest::mouseClick(FormScreen, Qt::LeftButton, {}, QPoint(5, 5));
        const PaneLines lines = editorLines();
        QVERIFY(lines.size() >= 3);
        for (const PaneLine& line : lines)
            QCOMPARE(line, red("x"));
        // print is a real global and passes; only the lookup of the undefined name hits the trap.
        FormConsole->m_edInput->setText("print(undefined)");
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QCOMPARE(editorLines().last(), red("x"));
    }

    void collectGarbageWhileRepainting()
    {
        // A full collection inside each repaint would free anything the drawing code uses without
        // keeping it referenced.
        const QByteArray game = "n = 0 function WindowUpdate() collectgarbage() n = n + 1 ClearScreen() end";
        RunChunk(FormConsole->m_pLua, game.constData(), size_t(game.size()));
        // Hiding and showing again makes the window need a new paint, which calls WindowUpdate.
        FormScreen->hide();
        FormScreen->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        // The repaint comes from the event loop.
        QTRY_VERIFY(Screen::globalNumber("n") > 0);
        QCOMPARE(editorLines(), PaneLines{});
    }

    void nestedMessagesFromTheTimer()
    {
        // A tick stays inside ShowMessage until its box closes, and the next tick can arrive
        // meanwhile and open another box on top.
        const QByteArray game = "ticks = 0 function TimerMain() ticks = ticks + 1 ShowMessage('tick ' .. ticks) end"
                                " SetTimerInterval(30) TimerStart()";
        int closed = 0;
        int deepest = 0;
        // Let boxes nest two deep, then close them as they come and stop
        // the timer from inside the innermost one.
        QTimer closer;
        // Much shorter than the script's 30 ms, so open boxes are seen between ticks.
        closer.setInterval(5);
        connect(&closer, &QTimer::timeout, [&] {
            const auto boxes = QApplication::topLevelWidgets();
            int open = 0;
            for (QWidget* w : boxes)
                open += qobject_cast<QMessageBox*>(w) && w->isVisible();
            deepest = std::max(deepest, open);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The first box is left alone until a second one is open. Once depth two has been
            // reached, every later box is closed, even a single one.
            if (!box || (open < 2 && deepest < 2))
                return;
            // The script state is entered again while earlier ticks still wait in it. Stopping
            // before the box closes means that no new tick follows the fifth one.
            if (++closed == 5)
                RunChunk(FormConsole->m_pLua, "TimerStop()", 11);
            box->done(QMessageBox::Ok);
        });
        closer.start();
        RunChunk(FormConsole->m_pLua, game.constData(), size_t(game.size()));
        // Both conditions are needed: after the fifth box an outer one may still be open, and its
        // script call has not returned yet.
        QTRY_VERIFY_WITH_TIMEOUT(closed >= 5 && QApplication::activeModalWidget() == nullptr, 20000);
        closer.stop();
        QVERIFY(deepest >= 2);
        // Each closed box came from its own tick, so five closed boxes mean at least five ticks.
        RunChunk(FormConsole->m_pLua, "print(ticks >= 5)", 17);
        QCOMPARE(editorLines().last(), blue("true"));
        for (const PaneLine& line : editorLines())
            QVERIFY(line.second != OutputPane::Red);
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
