// The script host through the real windows: print, RunChunk, errors, reset.

#include "AppFixture.h"
#include "host/ScriptOutput.h"
#include "host/ScriptState.h"

#include <lua.hpp>

// Drives the script host through the real forms and compares what the console and editor panes
// show, as pairs of text and colour. The forms are created once and the script is reset before
// each test row, so a row starts with empty panes and a fresh Lua state. Input goes in at three
// levels: whole chunks through RunChunk, single global functions through CallScriptGlobal, and
// plain messages through SendScriptOutput. Several tests also check that the Lua stack is empty
// afterwards, because a value left behind would pile up over many runs.
class TestHost : public QObject {
    Q_OBJECT

private:
    // Reads the pointer on each call instead of keeping a copy, because ResetScript closes the old
    // state and a kept pointer would dangle.
    static lua_State* L() { return FormConsole->m_pLua; }
    static void run(const QByteArray& chunk) { RunChunk(L(), chunk.constData(), size_t(chunk.size())); }

private slots:
    void initTestCase() { CreateForms(); }
    void cleanupTestCase() { DestroyForms(); }
    // Qt calls this before every data row, so globals and output of one row cannot reach the next.
    void init() { FormMain->ResetScript(); }

    void chunkOutput_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<PaneLines>("lines");

        QTest::newRow("one line per argument") << QByteArray("print(1, 'a', nil)")
                                               << PaneLines{blue("1"), blue("a"), blue("nil")};
        QTest::newRow("no arguments") << QByteArray("print()") << PaneLines{};
        // The doubled backslash leaves the escape to Lua, so the chunk is plain text and the zero
        // byte exists only in the string being printed.
        QTest::newRow("zero byte ends the line") << QByteArray("print('ab\\0cd')") << PaneLines{blue("ab")};
        QTest::newRow("line breaks stay inside one message")
            << QByteArray("print('a\\nb')") << PaneLines{blue("a"), blue("b")};
        QTest::newRow("current tostring")
            << QByteArray("tostring = function(v) return '<' .. type(v) .. '>' end print(5)")
            << PaneLines{blue("<number>")};
        // Arguments are converted and sent one at a time: 'x' is out before t fails, and 'y' is
        // not reached.
        QTest::newRow("tostring giving a table keeps earlier lines")
            << QByteArray("local t = setmetatable({}, {__tostring = function() return {} end}) print('x', t, 'y')")
            << PaneLines{blue("x"), red("[string \"line\"]:1: 'tostring' must return a string to 'print'")};
        QTest::newRow("tostring replaced by a table function")
            << QByteArray("tostring = function() return {} end print(5)")
            << PaneLines{red("[string \"line\"]:1: 'tostring' must return a string to 'print'")};
        QTest::newRow("syntax error") << QByteArray("x =") << PaneLines{red("[string \"line\"]:1: unexpected symbol near '<eof>'")};
        QTest::newRow("error on line two") << QByteArray("local a = 1\nerror('boom')")
                                           << PaneLines{red("[string \"line\"]:2: boom")};
        // Not an empty line, which nobody would see.
        QTest::newRow("table error value") << QByteArray("error({})") << PaneLines{red("(error object is a table value)")};
        QTest::newRow("nil error value") << QByteArray("error(nil)") << PaneLines{red("(error object is a nil value)")};
        QTest::newRow("boolean error value") << QByteArray("error(false)") << PaneLines{red("(error object is a boolean value)")};
        // Level 0 keeps the position prefix off, which error would otherwise add to a number too.
        QTest::newRow("number error value") << QByteArray("error(42.5, 0)") << PaneLines{red("42.5")};
        QTest::newRow("output before the error stays")
            << QByteArray("print('before') error('after', 0)") << PaneLines{blue("before"), red("after")};
        // The limit is 65536 bytes, so 70000 - 65536 = 4464 bytes are reported as left out.
        QTest::newRow("a very long line is shown cut")
            << QByteArray("print(string.rep('x', 70000))")
            << PaneLines{blue(QByteArray(65536, 'x') + " ... (4464 more bytes not shown)")};
        // Each character takes 3 bytes, so the text has 2 + 90000 = 90002 bytes. A cut at 65536
        // would fall inside a character; it moves back to 2 + 3 * 21844 = 65534, which leaves
        // 24468 bytes unseen.
        QTest::newRow("the cut keeps UTF-8 characters whole")
            << QByteArray("print('xy' .. string.rep('\xed\x95\x9c', 30000))")
            << PaneLines{blue("xy" + QByteArray("\xed\x95\x9c").repeated(21844) + " ... (24468 more bytes not shown)")};
        QTest::newRow("no traceback") << QByteArray("local function f() error('deep') end f()")
                                      << PaneLines{red("[string \"line\"]:1: deep")};
    }
    void chunkOutput()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(PaneLines, lines);
        run(chunk);
        QCOMPARE(consoleLines(), lines);
        QCOMPARE(editorLines(), lines);
        // Holds for the failing rows too: an error value must be popped once it is reported.
        QCOMPARE(lua_gettop(L()), 0);
    }

    // The counter goes from nil to 1 to 2, and the failed third run leaves it at 2.
    void stateSurvivesRuns()
    {
        run("counter = (counter or 0) + 1");
        run("counter = counter + 1 print(counter)");
        run("error('x')");
        run("print(counter)");
        QCOMPARE(editorLines(), (PaneLines{blue("2"), red("[string \"line\"]:1: x"), blue("2")}));
    }

    void resetGivesFreshState()
    {
        run("counter = 1 print('kept')");
        FormConsole->m_edInput->setText("left over");
        FormMain->ResetScript();
        QCOMPARE(consoleLines(), PaneLines{});
        QCOMPARE(editorLines(), PaneLines{});
        QVERIFY(FormConsole->m_edInput->text().isEmpty());
        run("print(counter)");
        // A reset alone does not register the drawing functions, so TextOut is an unknown global
        // here.
        run("TextOut(1, 2, 'x')");
        QCOMPARE(editorLines(), (PaneLines{blue("nil"), red("[string \"line\"]:1: attempt to call global 'TextOut' (a nil value)")}));
    }

    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("nullText");
        QTest::addColumn<PaneLines>("console");
        QTest::addColumn<PaneLines>("editor");
        // An echo repeats typed input, so the editor pane must stay empty.
        QTest::newRow("echo: console only") << int(OUTPUT_ECHO) << false << PaneLines{black("t")} << PaneLines{};
        QTest::newRow("print") << int(OUTPUT_PRINT) << false << PaneLines{blue("t")} << PaneLines{blue("t")};
        QTest::newRow("error") << int(OUTPUT_ERROR) << false << PaneLines{red("t")} << PaneLines{red("t")};
        // Kinds outside the named ones, below or above, fall back to green and still reach both
        // panes.
        QTest::newRow("kind 0 is green") << 0 << false << PaneLines{green("t")} << PaneLines{green("t")};
        QTest::newRow("kind 7 is green") << 7 << false << PaneLines{green("t")} << PaneLines{green("t")};
        QTest::newRow("negative kind is green") << -1 << false << PaneLines{green("t")} << PaneLines{green("t")};
        QTest::newRow("null text") << int(OUTPUT_ERROR) << true << PaneLines{red("")} << PaneLines{red("")};
    }
    void kinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, nullText);
        QFETCH(PaneLines, console);
        QFETCH(PaneLines, editor);
        SendScriptOutput(kind, nullText ? nullptr : "t");
        QCOMPARE(consoleLines(), console);
        QCOMPARE(editorLines(), editor);
    }

    void eachLineKeepsItsColour()
    {
        SendScriptOutput(OUTPUT_ECHO, "x = 1");
        SendScriptOutput(OUTPUT_ERROR, "bad");
        SendScriptOutput(OUTPUT_ERROR, nullptr);
        SendScriptOutput(OUTPUT_PRINT, "");
        QCOMPARE(consoleLines(), (PaneLines{black("x = 1"), red("bad"), red(""), blue("")}));
        // Four lines are joined by three breaks with none at the end. The two empty lines hold no
        // characters, yet each must keep its own colour.
        QCOMPARE(FormConsole->m_reOutput->bytes(), QByteArray("x = 1\nbad\n\n"));
    }

    void outputReachesHiddenConsole()
    {
        QVERIFY(!FormConsole->isVisible());
        run("print('while hidden')");
        FormConsole->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
        QCOMPARE(consoleLines(), PaneLines{blue("while hidden")});
        FormConsole->hide();
    }

    // No script may end the program through an unprotected error.
    void hostileGlobalsCannotCrash()
    {
        // The handler raises for any global that is not set. print still works because it exists
        // in _G and the lookup does not get as far as __index.
        run("setmetatable(_G, {__index = function(_, k) error('no ' .. k, 0) end})");
        // The error comes from looking the function up, before there is anything to call, so the
        // lookup has to run in protected mode as well.
        QCOMPARE(CallScriptGlobal(L(), "WindowUpdate"), CallOutcome::Failed);
        QCOMPARE(CallScriptGlobal(L(), "MouseMove", {3, 4}), CallOutcome::Failed);
        run("print(missing)");
        run("print('still alive')");
        QCOMPARE(editorLines(),
                 (PaneLines{red("no WindowUpdate"), red("no MouseMove"), red("no missing"), blue("still alive")}));
        QCOMPARE(lua_gettop(L()), 0);
    }

    void callScriptGlobal()
    {
        run("function MouseMove(x, y) print(x, y) end");
        // The arguments arrive in order and print as whole numbers, one line each.
        QCOMPARE(CallScriptGlobal(L(), "MouseMove", {3, -4}), CallOutcome::Ok);
        // A missing function and a value that is no function both count as failed calls, and each
        // adds one red line.
        QCOMPARE(CallScriptGlobal(L(), "TimerMain"), CallOutcome::Failed);
        run("TimerMain = 5");
        QCOMPARE(CallScriptGlobal(L(), "TimerMain"), CallOutcome::Failed);
        QCOMPARE(editorLines(), (PaneLines{blue("3"), blue("-4"), red("attempt to call a nil value"),
                                           red("attempt to call a number value")}));
        QCOMPARE(lua_gettop(L()), 0);
    }

    void finaliserErrorsStayProtected()
    {
        // A finaliser that fails while the state is closed must not end the program.
        run("local p = newproxy(true) getmetatable(p).__gc = function() error('gc') end keep = p");
        // Lua 5.1 runs __gc only for userdata, hence newproxy, and the global keeps the object
        // alive until this reset closes the state.
        FormMain->ResetScript();
        run("print('fresh')");
        QCOMPARE(editorLines(), PaneLines{blue("fresh")});
    }

    void nullStateIsReported()
    {
        QCOMPARE(RunChunk(nullptr, "print(1)", 8), CallOutcome::Failed);
        QCOMPARE(CallScriptGlobal(nullptr, "main"), CallOutcome::Failed);
        // The count is checked first because at(0) needs a line to exist. Each of the two calls
        // reports once even without a state.
        QCOMPARE(editorLines().size(), 2);
        QCOMPARE(editorLines().at(0).second, int(OutputPane::Red));
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
