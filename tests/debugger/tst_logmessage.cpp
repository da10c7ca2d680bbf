// Log messages of breakpoints in loops: their {expressions} are compiled
// once and run at every pass, so each pass must still read that pass's
// frame: locals that change, closures of one function with their own
// upvalues, names that are locals on some passes only, and failures that
// come late.

#include "DebuggerFixture.h"
#include "debugger/EditorDebugger.h"
#include "host/LongCallWatch.h"

#include <QStatusBar>

namespace {

CodeEditor* code() { return FormMain->m_reCode; }
EditorDebugger* debugger() { return FormMain->m_pDebugger; }

// The lines as print writes them.
PaneLines printed(const QList<QByteArray>& texts)
{
    PaneLines lines;
    for (const QByteArray& text : texts)
        lines << blue(text);
    return lines;
}

// 33 globals, one past what a compiled message takes as its names.
QByteArray manyGlobals()
{
    QByteArray text;
    for (int k = 1; k <= 33; ++k)
        text += "g" + QByteArray::number(k) + " = " + QByteArray::number(k) + "\n";
    return text;
}

QByteArray sumOfManyGlobals()
{
    QByteArray sum;
    for (int k = 1; k <= 33; ++k)
        sum += (k > 1 ? "+g" : "g") + QByteArray::number(k);
    return sum;
}

} // namespace

class TestLogMessage : public QObject {
    Q_OBJECT

private:
    // RUN of text with the rule on line (from 1), going on after every
    // pause; the status bar's text at each pause.
    QStringList runWithRule(const QByteArray& text, int line, const BreakpointRule& rule)
    {
        code()->setTextBytes(text.constData());
        debugger()->setBreakpointRule(line - 1, rule);
        QStringList statuses;
        RunGoingOnAfterPauses(this, [&](int) { statuses << FormMain->statusBar()->currentMessage(); });
        return statuses;
    }

    static BreakpointRule logging(const QByteArray& message, const QByteArray& condition = {})
    {
        BreakpointRule rule;
        rule.logMessage = message;
        rule.condition = condition;
        return rule;
    }

private slots:
    void initTestCase() { ShowEditorForDebugging(); }

    void init()
    {
        debugger()->clearBreakpoints();
        code()->clearText();
        FormMain->ResetScript();
    }

    // Each pass prints the values of its own frame, and the call never
    // pauses.
    void printsEachPassWithItsFrame_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("condition");
        QTest::addColumn<QList<QByteArray>>("printed");
        const QByteArray loop = "local total = 0\n"                       // 1
                                "for i = 1, 3 do\n"                       // 2
                                "  local e = {hp = i * 10}\n"             // 3
                                "  total = total + e.hp\n"                // 4
                                "end\n";                                  // 5
        QTest::newRow("locals that change between passes")
            << loop << 4 << QByteArray("i={i} hp={e.hp} total={total}") << QByteArray()
            << QList<QByteArray>{"i=1 hp=10 total=0", "i=2 hp=20 total=10", "i=3 hp=30 total=30"};
        const QByteArray closures = "local function make(n)\n"            // 1
                                    "  return function(k)\n"              // 2
                                    "    return n + k\n"                  // 3
                                    "  end\n"                             // 4
                                    "end\n"                               // 5
                                    "local a, b = make(10), make(20)\n"   // 6
                                    "for k = 1, 2 do a(k) b(k) end\n";    // 7
        QTest::newRow("two closures of one function, their own upvalues")
            << closures << 3 << QByteArray("n={n} k={k}") << QByteArray()
            << QList<QByteArray>{"n=10 k=1", "n=20 k=1", "n=10 k=2", "n=20 k=2"};
        QTest::newRow("a condition on other names than the message's")
            << closures << 3 << QByteArray("n={n}") << QByteArray("tostring(k) == '2'")
            << QList<QByteArray>{"n=10", "n=20"};
        // The one-line loop's line is passed at its start, where neither i
        // nor s is a local yet, and again at each turn of the loop.
        QTest::newRow("a local on some passes only, a global on the others")
            << QByteArray("i = 'g'\n"
                          "for frame = 1, 2 do\n"
                          "  local s = frame for i = 1, 2 do s = s + i end\n"
                          "end\n")
            << 3 << QByteArray("i={i} s={s}") << QByteArray()
            << QList<QByteArray>{"i=g s=nil", "i=1 s=1", "i=2 s=2", "i=g s=nil", "i=1 s=2", "i=2 s=3"};
        QTest::newRow("an upvalue at the line's start, then the loop's local")
            << QByteArray("local x = 'up'\n"
                          "local function f() y = x for x = 1, 2 do y = x end end\n" // the main chunk's x first
                          "f() f()\n")
            << 2 << QByteArray("x={x}") << QByteArray()
            << QList<QByteArray>{"x=up", "x=up", "x=1", "x=2", "x=up", "x=1", "x=2"};
        QTest::newRow("values as print shows them")
            << QByteArray("local obj = setmetatable({}, {__tostring = function() return '<obj>' end})\n"
                          "local n, b, s = 1.5, true, 'text'\n"
                          "x = 1\n")
            << 3 << QByteArray("n={n} b={b} none={none} obj={obj} s={s}, {left open") << QByteArray()
            << QList<QByteArray>{"n=1.5 b=true none=nil obj=<obj> s=text, {left open"};
        QTest::newRow("a frame's own tostring is not print's")
            << QByteArray("local tostring = function() return 'mine' end\nlocal v = 5\nx = v\n")
            << 3 << QByteArray("{v} {tostring(v)}") << QByteArray() << QList<QByteArray>{"5 mine"};
        QTest::newRow("more names than a compiled message takes")
            << manyGlobals() + "for i = 1, 2 do\n  local g1 = 100 * i\n  x = g1\nend\n" << 36
            << "sum={" + sumOfManyGlobals() + "}" << QByteArray() << QList<QByteArray>{"sum=660", "sum=760"};
    }

    void printsEachPassWithItsFrame()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, condition);
        QFETCH(QList<QByteArray>, printed);
        const QStringList pauses = runWithRule(text, line, logging(message, condition));
        QCOMPARE(pauses, QStringList{});
        QCOMPARE(editorLines(), ::printed(printed));
    }

    // A message that fails on a later pass stops there with the reason, and
    // the passes after it print again once the call goes on; one that never
    // compiles stops at every pass.
    void failureStopsWithItsReason_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QList<QByteArray>>("printed");
        const QString failed = "Paused at line 3. The log message failed: ";
        QTest::newRow("a local that is nil on the 3rd pass")
            << QByteArray("for i = 1, 5 do\n  local e = i ~= 3 and {hp = i} or nil\n  x = e\nend\n")
            << QByteArray("hp={e.hp}")
            << QStringList{failed + "(breakpoint):1: attempt to index local 'e' (a nil value)"}
            << QList<QByteArray>{"hp=1", "hp=2", "hp=4", "hp=5"};
        QTest::newRow("a __tostring that fails on the 3rd pass")
            << QByteArray("local mt = {__tostring = function(t) if t.n == 3 then error('three', 0) end return 'n' .. t.n end}\n"
                          "for i = 1, 5 do local o = setmetatable({n = i}, mt)\n  x = o\nend\n")
            << QByteArray("{o}") << QStringList{failed + "three"} << QList<QByteArray>{"n1", "n2", "n4", "n5"};
        QTest::newRow("a message that does not compile")
            << QByteArray("for i = 1, 2 do\n  local e = i\n  x = e\nend\n") << QByteArray("at {e +}")
            << QStringList(2, failed + "(breakpoint):1: unexpected symbol near ')'") << QList<QByteArray>{};
    }

    void failureStopsWithItsReason()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        QFETCH(QStringList, statuses);
        QFETCH(QList<QByteArray>, printed);
        QCOMPARE(runWithRule(text, 3, logging(message)), statuses);
        QCOMPARE(editorLines(), ::printed(printed));
    }

    // A message whose text changes prints its new values, and one kept
    // across a Reset is made again in the new state.
    void changedMessageIsCompiledAgain()
    {
        const QByteArray text = "local a, b = 1, 2\nx = a\n";
        runWithRule(text, 2, logging("a={a}"));
        QCOMPARE(editorLines(), printed({"a=1"}));
        runWithRule(text, 2, logging("b={b}"));
        QCOMPARE(editorLines(), printed({"a=1", "b=2"}));
        FormMain->ResetScript();
        FormMain->RunScript();
        QCOMPARE(editorLines(), printed({"b=2"}));
    }

    // A value whose __tostring never ends: Escape ends the whole call, and
    // nothing pauses or prints.
    void escapeStopsALoopingToString()
    {
        QTimer::singleShot(2 * LongCallWatch::kThreshold, code(), [] { QTest::keyClick(code(), Qt::Key_Escape); });
        const QStringList pauses = runWithRule("local obj = setmetatable({}, {__tostring = function() while true do end end})\n"
                                               "x = obj\nprint('after')\n",
                                               2, logging("obj={obj}"));
        QCOMPARE(pauses, QStringList{});
        QCOMPARE(editorLines(), PaneLines{red("Script stopped.")});
    }
};

QTEST_MAIN(TestLogMessage)
#include "tst_logmessage.moc"
