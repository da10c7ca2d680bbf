// Breakpoints in the editor's text and the pause of a call on them: the
// lines that take a breakpoint, the pause in RUN, in coroutines and deep
// recursion, Escape and F9 while paused, and the hook's manners: none while
// no breakpoint is set, and the script's own hooks firing as they were set.

#include "DebuggerFixture.h"
#include "debugger/CodeLines.h"
#include "debugger/DebugHook.h"
#include "debugger/DebugPanel.h"
#include "debugger/EditorDebugger.h"
#include "debugger/FrameInspector.h"
#include "editor/FormMain.h"
#include "host/LongCallWatch.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QStatusBar>

#include <functional>
#include <utility>

namespace {

// Coroutines, metatables, varargs and a deep recursion, one line each.
const QByteArray kFixture = "local log = {}\n"                                      // 1
                            "\n"                                                    // 2
                            "local function deep(n)\n"                              // 3
                            "  if n == 0 then return 0 end\n"                       // 4
                            "  return 1 + deep(n - 1)\n"                            // 5
                            "end\n"                                                 // 6
                            "local gen = coroutine.wrap(function(a)\n"              // 7
                            "  local b = coroutine.yield(a + 1)\n"                  // 8
                            "  print('co ' .. b)\n"                                 // 9
                            "end)\n"                                                // 10
                            "local mt = setmetatable({}, {__index = function(t, k)\n" // 11
                            "  return k .. '!'\n"                                   // 12
                            "end})\n"                                               // 13
                            "local function va(...)\n"                              // 14
                            "  return select('#', ...)\n"                           // 15
                            "end\n"                                                 // 16
                            "print(deep(50))\n"                                     // 17
                            "print(gen(1))\n"                                       // 18
                            "gen(7)\n"                                              // 19
                            "print(mt.x)\n"                                         // 20
                            "print(va(1, nil, 3))\n";                               // 21

} // namespace

// Each test drives the one editor window through the globals FormMain and FormConsole, so the
// text, breakpoints, watches and Lua state are shared and init has to bring them back. A test sets
// the text, places breakpoints, runs, and answers each pause from a callback that runs while the
// Lua call is still under way. Callbacks mostly collect values, and the checks follow once the
// call has returned. The debugger's calls count lines from 0, while the data rows and the pause
// lists count from 1.
class TestDebugger : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    static EditorDebugger* debugger() { return FormMain->m_pDebugger; }

    // Runs the text with breakpoints on the lines (from 1); at each pause,
    // notes its line and lets onPause answer.
    QList<int> runPausing(const QByteArray& text, const QList<int>& lines,
                          const std::function<void(int)>& onPause = {})
    {
        // The text has to be in place before the breakpoints, because toggling looks for a line
        // with code in the text the editor holds at that moment.
        code()->setTextBytes(text.constData());
        // A line listed twice, or two lines that lead to the same code line, would take the
        // breakpoint away again, as this toggles rather than sets.
        for (int line : lines)
            debugger()->toggleBreakpoint(line - 1);
        return runWithPauses(onPause);
    }

    // RUN of the editor's text as it is, going on after every pause.
    QList<int> runWithPauses(const std::function<void(int)>& onPause = {})
    {
        return RunGoingOnAfterPauses(this, onPause);
    }

    // A chunk run as a call of the editor's text (as a game's event calls
    // are), going on after every pause.
    QList<int> callWithPauses(const QByteArray& chunk, const std::function<void(int)>& onPause = {})
    {
        // Filled through references from the lambdas below, so the connection must be gone before
        // this list goes out of scope.
        QList<int> pauses;
        // The signal gives the line from 0. The answer is queued with a zero timer instead of
        // given here, so the signal's handlers return first and the call is let go from the event
        // loop that runs during the pause.
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&](int line) {
            pauses << line + 1;
            QTimer::singleShot(0, [&, line] {
                if (onPause)
                    onPause(line + 1);
                // onPause may already have let the call go with a step or a stop; only a call that
                // still waits is continued.
                if (debugger()->isPaused())
                    debugger()->continueCall();
            });
        });
        // Marks the chunk as the editor's text until the end of this method. Without it the chunk
        // could not count on pausing: a console line carries the same chunk name in its errors,
        // [string "line"], and does not stop on breakpoints.
        const ScriptOriginScope origin(ScriptOrigin::EditorText);
        // Runs in the present Lua state and leaves the editor's text alone, so globals and
        // suspended coroutines from an earlier RUN are still there for the chunk to use.
        RunChunk(FormConsole->m_pLua, chunk.constData(), std::size_t(chunk.size()));
        // Left connected, the lambda would write into a list that no longer exists at the next
        // pause of another test.
        disconnect(connection);
        return pauses;
    }

    // The value of the paused frame's variable, as the panel shows it.
    static QString shownVariable(const QString& name)
    {
        // The panel follows the frame selected in its call stack, so the answer depends on that
        // selection as well as on the pause.
        QTreeWidget* variables = debugger()->panel()->variables();
        // Column 0 holds the name and column 1 the value. The first row with the name wins, and a
        // name that is not shown gives an empty string, which callers use to tell that there is
        // none.
        for (int i = 0; i < variables->topLevelItemCount(); ++i) {
            if (variables->topLevelItem(i)->text(0) == name)
                return variables->topLevelItem(i)->text(1);
        }
        return {};
    }

private slots:
    // Runs once for the whole class, so every test works on the window shown here.
    void initTestCase() { ShowEditorForDebugging(); }

    // Qt Test calls this before each test and before each data row. Clearing the text takes the
    // breakpoints with it, and the reset gives a new Lua state, so globals such as g or gen from
    // one row cannot change the next.
    void init()
    {
        code()->clearText();
        FormMain->ResetScript();
    }

    // Both line columns count from 1, and a codeLine of 0 means that no line from there on can
    // take a breakpoint.
    void codeLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("codeLine");
        QTest::newRow("a line with code") << QByteArray("x = 1\ny = 2\n") << 2 << 2;
        QTest::newRow("an empty line gives it on") << QByteArray("x = 1\n\n\ny = 2\n") << 2 << 4;
        QTest::newRow("a comment gives it on") << QByteArray("-- note\nx = 1\n") << 1 << 2;
        QTest::newRow("inside a function") << QByteArray("function f()\n\n  return 1\nend\n") << 2 << 3;
        QTest::newRow("a nested function's line") << QByteArray("function f()\n  local g = function()\n    return 2\n  end\nend\n") << 3 << 3;
        QTest::newRow("local declaration only") << QByteArray("local a\nlocal b = 1\n") << 1 << 2;
        QTest::newRow("past the last line") << QByteArray("x = 1\n") << 5 << 0;
        // Text that does not compile has no code lines, so it gives the same 0 as a line past the
        // end.
        QTest::newRow("does not compile") << QByteArray("x = \n") << 1 << 0;
    }

    void codeLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(int, codeLine);
        // The chunk is only compiled for its lines here, and the length is passed along with the
        // bytes. The second call then picks the first code line at or after the wanted one.
        QCOMPARE(CodeLineFrom(CodeLinesOf(text.constData(), std::size_t(text.size())), line), codeLine);
    }

    void breakpointTakesTheNextCodeLineAndToggles()
    {
        code()->setTextBytes("x = 1\n\n-- note\ny = 2\n");
        // Index 1 is the empty second line. The breakpoint passes over it and the comment to index
        // 3, and the return value names the line it really landed on.
        QCOMPARE(debugger()->toggleBreakpoint(1), 3);
        QCOMPARE(debugger()->breakpointLines(), QList<int>{3});
        // The line without code again toggles the one it gave it to.
        QCOMPARE(debugger()->toggleBreakpoint(1), -1);
        // The -1 above means removed; the list confirms that no breakpoint was left on index 3 or
        // made on index 1.
        QVERIFY(debugger()->breakpointLines().isEmpty());
        // A result of 0 is a valid first line here, so callers have to compare with -1 and cannot
        // treat 0 as a failure.
        QCOMPARE(debugger()->toggleBreakpoint(0), 0);
        QCOMPARE(debugger()->toggleBreakpoint(0), -1);
    }

    void breakpointsMoveWithTheTextAndGoWithNewAndOpen()
    {
        code()->setTextBytes("a = 1\nb = 2\nc = 3\n");
        debugger()->toggleBreakpoint(2);
        code()->insertAt("z = 0\n", 0, 0);
        QCOMPARE(debugger()->breakpointLines(), QList<int>{3});
        // RUN and Reset keep them.
        QCOMPARE(runWithPauses(), QList<int>{4});
        FormMain->ResetScript();
        QCOMPARE(debugger()->breakpointLines(), QList<int>{3});
        // New and Open replace the document, and the breakpoints go with it.
        code()->clearText();
        // Nothing has run since the text was cleared, so the breakpoints go with the document
        // itself and not at the next RUN.
        QVERIFY(debugger()->breakpointLines().isEmpty());
        // With the last breakpoint gone the hook has to leave the Lua state at once, although no
        // toggle took the breakpoint away.
        QVERIFY(!DebugHookInstalled(FormConsole->m_pLua));
    }

    void pausesWhereTheBreakpointsAre_data()
    {
        QTest::addColumn<QList<int>>("breakpoints");
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("the chunk's own line") << QList<int>{17} << QList<int>{17};
        QTest::newRow("inside a coroutine, both resumes") << QList<int>{8, 9} << QList<int>{8, 9};
        QTest::newRow("a metamethod") << QList<int>{12} << QList<int>{12};
        QTest::newRow("a vararg function") << QList<int>{15} << QList<int>{15};
        QTest::newRow("in order through the text") << QList<int>{21, 18, 12} << QList<int>{18, 12, 21};
    }

    void pausesWhereTheBreakpointsAre()
    {
        QFETCH(QList<int>, breakpoints);
        QFETCH(QList<int>, pauses);
        QCOMPARE(runPausing(kFixture, breakpoints), pauses);
        // The call went on to its end after each pause.
        const PaneLines out = editorLines();
        // va(1, nil, 3) counts its nil too, so the last line printed is 3, and it appears only if
        // the call reached its end.
        QCOMPARE(out.last(), blue("3"));
        // Shows that the coroutine got the 7 passed to its second resume, even where the pause was
        // inside it.
        QVERIFY(out.contains(blue("co 7")));
        QVERIFY(!debugger()->isPaused());
        QVERIFY(!ScriptCallRunning());
    }

    // Each letter of steps answers one pause in turn. When the letters run out the call is simply
    // continued, so pauses holds one entry more than steps unless a step ends the call.
    void stepsGoWhereTheyShould_data()
    {
        QTest::addColumn<int>("breakpoint");
        QTest::addColumn<QString>("steps"); // i into, o over, u out, r to the caret
        QTest::addColumn<int>("caret");     // for r, from 1
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("over through the chunk") << 17 << "oooo" << 0 << QList<int>{17, 18, 19, 20, 21};
        QTest::newRow("into a recursion") << 17 << "iii" << 0 << QList<int>{17, 4, 5, 4};
        QTest::newRow("out of a metamethod to its caller's line") << 12 << "u" << 0 << QList<int>{12, 20};
        QTest::newRow("out, then over from the caller's line") << 12 << "uo" << 0 << QList<int>{12, 20, 21};
        QTest::newRow("into, out and over") << 20 << "iuo" << 0 << QList<int>{20, 12, 20, 21};
        QTest::newRow("into a varargs function") << 21 << "i" << 0 << QList<int>{21, 15};
        QTest::newRow("over a function's last line to its caller") << 15 << "o" << 0 << QList<int>{15, 21};
        QTest::newRow("into a coroutine, out at its yield, into it again")
            << 18 << "iii" << 0 << QList<int>{18, 8, 19, 9};
        QTest::newRow("over a resume") << 18 << "o" << 0 << QList<int>{18, 19};
        // Unlike stepping out of a function, which stops on the caller's line, leaving through a
        // yield stops on the next line the resumer starts, here 19.
        QTest::newRow("out of a coroutine at its yield") << 8 << "u" << 0 << QList<int>{8, 19};
        QTest::newRow("over a call that pauses inside on a breakpoint") << 17 << "o" << 0 << QList<int>{17, 18};
        QTest::newRow("to the caret's line") << 17 << "r" << 20 << QList<int>{17, 20};
        // Line 3 only declares: its closure is made on the line of its end.
        QTest::newRow("to an empty line's next code line") << 1 << "r" << 2 << QList<int>{1, 4};
        // The main chunk has no Lua caller to stop in, so the step lets the call run to its end
        // and the breakpoint's own pause is the only one.
        QTest::newRow("out of the chunk ends the pause") << 21 << "u" << 0 << QList<int>{21};
    }

    void stepsGoWhereTheyShould()
    {
        QFETCH(int, breakpoint);
        QFETCH(QString, steps);
        QFETCH(int, caret);
        QFETCH(QList<int>, pauses);
        // Counts the steps used over all pauses of the run, so it lives outside the lambda.
        int next = 0;
        const QList<int> seen = runPausing(kFixture, {breakpoint}, [&](int) {
            // With no step left the callback does nothing, and the helper lets the call go on.
            if (next >= steps.size())
                return;
            switch (steps.at(next++).toLatin1()) {
            case 'i': debugger()->stepInto(); break;
            case 'o': debugger()->stepOver(); break;
            case 'u': debugger()->stepOut(); break;
            case 'r':
                // The data gives the caret from 1 and the editor counts from 0. The caret has to
                // be moved before runToCaret, since the pause has put it on the paused line.
                code()->setCursorPosition(caret - 1, 0);
                debugger()->runToCaret();
                break;
            }
        });
        QCOMPARE(seen, pauses);
        // However the steps went, the call must still run to the last line of the fixture, which
        // prints 3.
        QCOMPARE(editorLines().last(), blue("3"));
        // A step never outlives its call: the next RUN pauses only on the
        // breakpoint.
        code()->setTextBytes("print(1)\nprint(2)\n");
        // The expected list is empty: replacing the text has dropped the breakpoint, and a step
        // still pending from the run before would show up here as a pause.
        QCOMPARE(runWithPauses(), QList<int>{});
    }

    void stepOutOfAFunctionThatWasSteppedInto()
    {
        int next = 0;
        const QString steps = "iouo";
        const QList<int> seen = runPausing("function f()\n  local v = 1\n  return v\nend\nf()\nprint('done')\n", {5},
                                           [&](int) {
                                               if (next >= steps.size())
                                                   return;
                                               switch (steps.at(next++).toLatin1()) {
                                               case 'i': debugger()->stepInto(); break;
                                               case 'o': debugger()->stepOver(); break;
                                               case 'u': debugger()->stepOut(); break;
                                               }
                                           });
        QCOMPARE(seen, (QList<int>{5, 2, 3, 5, 6}));
    }

    void panelShowsThePausedCall()
    {
        // The table with a million entries and the string of ten million bytes are there to show
        // that the panel pages and cuts what it displays. The __tostring on t checks that a table
        // is shown as its metamethod words it.
        const QByteArray text = "local big = {}\n"
                                "for i = 1, 1000000 do big[i] = i end\n"
                                "local s = string.rep('x', 10000000)\n"
                                "local t = setmetatable({}, {__tostring = function() return 'T!' end})\n"
                                "local function f(n, ...)\n"
                                "  local m = n * 2\n"
                                "  return m + select('#', ...)\n"
                                "end\n"
                                "print(f(3, 'a', 'b'))\n";
        DebugPanel* panel = debugger()->panel();
        // The panel must be hidden before the first pause, else finding it visible later would
        // prove nothing.
        QVERIFY(panel->isHidden());
        // These are filled during the pause and compared after it. A failing QCOMPARE inside the
        // lambda would leave only the lambda, not the test.
        QStringList stack;
        QMap<QString, QString> inner;
        QMap<QString, QString> outer;
        QStringList bigPage;
        QStringList watched;
        QStringList kept;
        bool shown = false;
        // Turns a tree into a map from name to value and type, as in n to "3 number". Where a name
        // occurs twice the last row wins.
        auto rows = [](QTreeWidget* view, int column = 1) {
            QMap<QString, QString> map;
            for (int i = 0; i < view->topLevelItemCount(); ++i)
                map[view->topLevelItem(i)->text(0)] = view->topLevelItem(i)->text(column) + " "
                                                      + view->topLevelItem(i)->text(2);
            return map;
        };
        runPausing(text, {7}, [&](int) {
            shown = panel->isVisible();
            // Column 0 of the call stack is the function's name and column 2 its line, with the
            // innermost frame first.
            for (int i = 0; i < panel->callStack()->topLevelItemCount(); ++i)
                stack << panel->callStack()->topLevelItem(i)->text(0) + "@" + panel->callStack()->topLevelItem(i)->text(2);
            // Read before the selection changes below, while the panel still shows the variables
            // of f.
            inner = rows(panel->variables());
            panel->watchInput()->setText("m + 1");
            // Return adds the watch and evaluates it in the paused frame: m is 6, so m + 1 gives
            // 7.
            QTest::keyClick(panel->watchInput(), Qt::Key_Return);
            // An expression that fails must become a row showing the error and must not end the
            // paused call.
            panel->watchInput()->setText("nope.x");
            QTest::keyClick(panel->watchInput(), Qt::Key_Return);
            for (int i = 0; i < panel->watch()->topLevelItemCount(); ++i)
                watched << panel->watch()->topLevelItem(i)->text(1) + " " + panel->watch()->topLevelItem(i)->text(2);
            // Delete takes the chosen watch away, for good.
            panel->watch()->setFocus();
            // Row 1 is the second watch, nope.x; the first has to survive.
            panel->watch()->setCurrentItem(panel->watch()->topLevelItem(1));
            QTest::keyClick(panel->watch(), Qt::Key_Delete);
            // The refresh fills the panel again, so a watch that was removed from the view alone
            // would come back here and be found in kept.
            panel->refresh();
            for (int i = 0; i < panel->watch()->topLevelItemCount(); ++i)
                kept << panel->watch()->topLevelItem(i)->text(0);
            // The chunk's frame: its line is shown in the editor.
            panel->callStack()->setCurrentItem(panel->callStack()->topLevelItem(1));
            // The selection just made has to switch the variables to the chunk's frame, where big,
            // s and t live.
            outer = rows(panel->variables());
            for (int i = 0; i < panel->variables()->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = panel->variables()->topLevelItem(i);
                if (item->text(0) == "big") {
                    // The children are read only after expanding, so entries that are filled in at
                    // that moment are counted as well.
                    item->setExpanded(true);
                    for (int c = 0; c < item->childCount(); ++c)
                        bigPage << item->child(c)->text(0);
                }
            }
        });
        QVERIFY(shown);
        QCOMPARE(kept, QStringList{"m + 1"});
        QCOMPARE(stack, (QStringList{"f@7", "main chunk@9"}));
        QCOMPARE(inner.value("n"), QStringLiteral("3 number"));
        QCOMPARE(inner.value("m"), QStringLiteral("6 number"));
        QVERIFY(inner.contains("(globals)"));
        QCOMPARE(watched.value(0), QStringLiteral("7 number"));
        // The wording of the error is left open apart from the name; the type column has to read
        // error.
        QVERIFY2(watched.value(1).contains("nope") && watched.value(1).endsWith(" error"), qPrintable(watched.value(1)));
        QCOMPARE(outer.value("t"), QStringLiteral("T! table"));
        const QString shownString = outer.value("s");
        QVERIFY(shownString.startsWith("\"xxx"));
        QVERIFY(shownString.endsWith("...\" string"));
        // The five extra characters are the opening quote, the three dots and the closing quote;
        // the seven are the space and the word string.
        QCOMPARE(shownString.size(), FrameInspector::kShownBytes + 5 + 7);
        // One page of entries plus a last row of dots that stands for the rest of the million.
        QCOMPARE(bigPage.size(), FrameInspector::kPageSize + 1);
        QCOMPARE(bigPage.first(), QStringLiteral("[1]"));
        QCOMPARE(bigPage.last(), QStringLiteral("..."));
        // m is 6 and there are two varargs, so f returns 8: neither the watches nor the look at
        // another frame disturbed the call.
        QCOMPARE(editorLines().last(), blue("8"));
        QVERIFY(panel->isHidden());
    }

    void panelStaysBetweenStepsAndGoesWithTheCall()
    {
        DebugPanel* panel = debugger()->panel();
        QList<bool> visible;
        runPausing("a = 1\nb = 2\n", {1}, [&](int line) {
            visible << panel->isVisible();
            if (line == 1)
                debugger()->stepOver();
        });
        QCOMPARE(visible, (QList<bool>{true, true}));
        QVERIFY(panel->isHidden());
    }

    void stepKeysWorkFromEveryWindow()
    {
        // F8 from the console steps over, as the window's other keys do.
        const QList<int> seen = runPausing("a = 1\nb = 2\nc = 3\n", {1}, [](int line) {
            if (line < 3)
                QTest::keyClick(FormConsole->m_edInput, Qt::Key_F8);
        });
        QCOMPARE(seen, (QList<int>{1, 2, 3}));
    }

    void breakpointRulesDecideThePause_data()
    {
        QTest::addColumn<QByteArray>("condition");
        QTest::addColumn<int>("hitCount");
        QTest::addColumn<bool>("everyNth");
        QTest::addColumn<QByteArray>("logMessage");
        QTest::addColumn<QStringList>("pausedAt"); // i at each pause
        QTest::addColumn<QString>("status");        // at the first pause
        QTest::addColumn<int>("printed");           // lines the log adds
        const QString plain = "Paused at line 3.";
        QTest::newRow("a condition") << QByteArray("i == 3") << 0 << false << QByteArray() << QStringList{"3"} << plain << 0;
        // The squares above 9 are 16 and 25, so the pauses come at i = 4 and 5. The condition
        // reads sq, which is set on the line just before.
        QTest::newRow("a condition on a local") << QByteArray("sq > 9") << 0 << false << QByteArray() << QStringList{"4", "5"} << plain << 0;
        // Without everyNth a count of 2 means the second pass alone; with it, as in the next row,
        // each multiple of 2 pauses.
        QTest::newRow("the Nth pass") << QByteArray() << 2 << false << QByteArray() << QStringList{"2"} << plain << 0;
        QTest::newRow("every Nth pass") << QByteArray() << 2 << true << QByteArray() << QStringList{"2", "4"} << plain << 0;
        // sq is even at i = 2 and i = 4. Only those passes are counted, so the second counted pass
        // is i = 4; counting all passes first would give i = 2.
        QTest::newRow("passes counted where the condition holds") << QByteArray("sq % 2 == 0") << 2 << false << QByteArray() << QStringList{"4"} << plain << 0;
        // A breakpoint with a message writes it and does not pause, hence five added lines and no
        // status.
        QTest::newRow("a log message goes on") << QByteArray() << 0 << false << QByteArray("i={i} sq={sq}") << QStringList{} << QString() << 5;
        QTest::newRow("a log message where the condition holds") << QByteArray("i == 2") << 0 << false << QByteArray("two: {sq}") << QStringList{} << QString() << 1;
        // A condition that cannot be evaluated pauses on each pass and is not taken as false, so a
        // mistyped name is noticed. The status carries Lua's own message, with (breakpoint) as the
        // chunk's name.
        QTest::newRow("a failing condition stops and says why") << QByteArray("nope.x") << 0 << false << QByteArray()
            << QStringList{"1", "2", "3", "4", "5"} << "Paused at line 3. The condition failed: (breakpoint):1: attempt to index global 'nope' (a nil value)" << 0;
        QTest::newRow("a failing message stops and says why") << QByteArray() << 0 << false << QByteArray("{nope.x}")
            << QStringList{"1", "2", "3", "4", "5"} << "Paused at line 3. The log message failed: (breakpoint):1: attempt to index global 'nope' (a nil value)" << 0;
    }

    void breakpointRulesDecideThePause()
    {
        QFETCH(QByteArray, condition);
        QFETCH(int, hitCount);
        QFETCH(bool, everyNth);
        QFETCH(QByteArray, logMessage);
        QFETCH(QStringList, pausedAt);
        QFETCH(QString, status);
        QFETCH(int, printed);
        code()->setTextBytes("for i = 1, 5 do\n  local sq = i * i\n  print(sq)\nend\n");
        BreakpointRule rule;
        rule.condition = condition;
        rule.hitCount = hitCount;
        rule.everyNth = everyNth;
        rule.logMessage = logMessage;
        debugger()->setBreakpointRule(2, rule);
        QStringList seen;
        QString firstStatus;
        runWithPauses([&](int) {
            // Only the first pause's status is kept, since each later pause would write its own.
            if (firstStatus.isEmpty())
                firstStatus = FormMain->statusBar()->currentMessage();
            if (const QString i = shownVariable("i"); !i.isEmpty())
                seen << i;
        });
        QCOMPARE(seen, pausedAt);
        QCOMPARE(firstStatus, status);
        // Log lines land in the same pane as the script's output, so one count covers both. Every
        // row must keep the five printed squares, which shows that no rule cut the loop short.
        QCOMPARE(editorLines().size(), 5 + printed);
        // The rule stays with its dot.
        QCOMPARE(debugger()->breakpointRule(2).condition, condition);
    }

    // The column shown is the full output, which has to be the same whether or not the error
    // paused on its way.
    void breakOnErrorPausesWhereItWasRaised_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<QString>("local"); // the paused frame's n
        QTest::addColumn<PaneLines>("shown");
        const QByteArray raise = "local function f(n)\n"
                                 "  local t = nil\n"
                                 "  return t.x + n\n"
                                 "end\n"
                                 "f(4)\n";
        const PaneLine red3 = red("[string \"line\"]:3: attempt to index local 't' (a nil value)");
        QTest::newRow("off: the red line only") << false << raise << QList<int>{} << QString() << PaneLines{red3};
        // The frame of f must still exist at the pause, as n is read from it: once the error had
        // unwound the call there would be no n with the value 4.
        QTest::newRow("on: the frame of the error, then the same red line") << true << raise << QList<int>{3} << "4" << PaneLines{red3};
        // error is a C function without Lua lines or named locals, so the pause shows the Lua code
        // that called it, where n is 7.
        QTest::newRow("on: error() pauses in its caller") << true << QByteArray("local n = 7\nerror('boom')\n") << QList<int>{2} << "7"
                                                        << PaneLines{red("[string \"line\"]:2: boom")};
        // An error that the script catches is part of its normal flow and must not stop it. The
        // pane shows each value that print gets on a line of its own, hence two lines.
        QTest::newRow("on: the script's pcall catches it, no pause") << true << QByteArray("print(pcall(error, 'x'))\n") << QList<int>{} << QString()
                                                                   << PaneLines{blue("false"), blue("x")};
    }

    void breakOnErrorPausesWhereItWasRaised()
    {
        QFETCH(bool, on);
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, pauses);
        QFETCH(QString, local);
        QFETCH(PaneLines, shown);
        // The switch is global and init does not touch it, so this test has to put it back itself.
        SetBreakOnError(on);
        QString seen;
        QString status;
        const QList<int> paused = runPausing(text, {}, [&](int) {
            status = FormMain->statusBar()->currentMessage();
            QTreeWidget* variables = debugger()->panel()->variables();
            for (int i = 0; i < variables->topLevelItemCount(); ++i) {
                if (variables->topLevelItem(i)->text(0) == "n")
                    seen = variables->topLevelItem(i)->text(1);
            }
        });
        // Switched off before the checks, because a failing QCOMPARE returns at once and would
        // leave the switch on for the tests that follow.
        SetBreakOnError(false);
        QCOMPARE(paused, pauses);
        QCOMPARE(seen, local);
        // The status names the error only where there was a pause to show it in.
        if (!pauses.isEmpty())
            QVERIFY2(status.contains("Error: "), qPrintable(status));
        QCOMPARE(editorLines(), shown);
    }

    void pauseShowsTheLineAndTheCaret()
    {
        // Start at -1, which no caret position has, so a callback that was never reached fails the
        // checks below.
        int caretLine = -1;
        int caretIndex = -1;
        QString status;
        QString label;
        runPausing(kFixture, {20}, [&](int) {
            code()->getCursorPosition(&caretLine, &caretIndex);
            status = FormMain->statusBar()->currentMessage();
            label = FormMain->lblLineCol->text();
            QCOMPARE(debugger()->pausedLine(), 19);
            QVERIFY(ScriptCallPaused());
            // The mode has to be Paused during the callback, as other parts of the host ask for it
            // and not for the debugger.
            QCOMPARE(CurrentScriptCallMode(), ScriptCallMode::Paused);
        });
        QCOMPARE(caretLine, 19);
        QCOMPARE(caretIndex, 0);
        QCOMPARE(status, QStringLiteral("Paused at line 20."));
        // The label counts lines from 0, as it always has.
        QVERIFY2(label.startsWith(QStringLiteral("Line 19 ")), qPrintable(label));
        // After the call pausedLine is -1 and not 0, since 0 would mean the first line.
        QCOMPARE(debugger()->pausedLine(), -1);
        QVERIFY(FormMain->statusBar()->currentMessage().isEmpty());
    }

    void deepRecursionPausesEveryPass()
    {
        QCOMPARE(runPausing(kFixture, {5}).size(), 50);
    }

    void escapeStopsThePausedCall()
    {
        runPausing("print('a')\nprint('b')\nprint('c')\n", {2},
                   [](int) { QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape); });
        QCOMPARE(editorLines(), (PaneLines{blue("a"), red("Script stopped.")}));
        QVERIFY(!ScriptCallRunning());
    }

    void runKeyGoesOnWhilePaused()
    {
        // F9 reaches RUN, which lets the paused call go on rather than run
        // the text again inside it.
        runPausing("print('a')\nprint('b')\n", {2}, [](int) { FormMain->Rn1->trigger(); });
        // Running the text a second time would print a twice; a single a and b show that the key
        // did no more than continue.
        QCOMPARE(editorLines(), (PaneLines{blue("a"), blue("b")}));
    }

    void consoleLineRunsWhilePaused()
    {
        // g is a global, so the console's assignment changes what the paused line reads when it
        // finally runs: 5 instead of 1.
        runPausing("g = 1\nprint(g)\n", {2}, [](int) {
            FormConsole->m_edInput->setText(QStringLiteral("g = 5"));
            QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        });
        QCOMPARE(editorLines().last(), blue("5"));
    }

    void consoleLinesRunInThePausedFrame_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("breakpoint");
        // Level 0 is the paused function f and level 1 the chunk that called it.
        QTest::addColumn<int>("frame"); // the level selected in the panel
        QTest::addColumn<QString>("line");
        QTest::addColumn<PaneLines>("shown");
        // Left alone this prints 1, 2, u, 10 and nil, each value on its own line. Each row differs
        // from that only by what its console line did, so a missing write into the frame is seen
        // in the output.
        const QByteArray text = "local up = 'u'\n"
                                "local function f(a)\n"
                                "  local b = a + 1\n"
                                "  print(a, b, up)\n"
                                "end\n"
                                "local outer = 10\n"
                                "f(1)\n"
                                "print(outer, g)\n";
        QTest::newRow("reads a local") << text << 4 << 0 << "print(b)" << PaneLines{blue("2"), blue("1"), blue("2"), blue("u"), blue("10"), blue("nil")};
        // The value has to be written back to the real local after the line has run; a change to a
        // copy alone would still print 2.
        QTest::newRow("assigns a local") << text << 4 << 0 << "b = 20" << PaneLines{blue("1"), blue("20"), blue("u"), blue("10"), blue("nil")};
        QTest::newRow("assigns a parameter and an upvalue") << text << 4 << 0 << "a = 5 up = 'v'" << PaneLines{blue("5"), blue("2"), blue("v"), blue("10"), blue("nil")};
        // g is not a name in the frame, so the assignment makes a global, which the chunk's last
        // line then prints as 2.
        QTest::newRow("other names are global") << text << 4 << 0 << "g = b" << PaneLines{blue("1"), blue("2"), blue("u"), blue("10"), blue("2")};
        // outer is not visible from f; the line can change it only because the panel has the
        // chunk's frame selected.
        QTest::newRow("the caller's frame when selected") << text << 4 << 1 << "outer = 11" << PaneLines{blue("1"), blue("2"), blue("u"), blue("11"), blue("nil")};
        QTest::newRow("an error is a red line, the call goes on") << text << 4 << 0 << "error('no')" << PaneLines{red("[string \"line\"]:1: no"), blue("1"), blue("2"), blue("u"), blue("10"), blue("nil")};
    }

    void consoleLinesRunInThePausedFrame()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, breakpoint);
        QFETCH(int, frame);
        QFETCH(QString, line);
        QFETCH(PaneLines, shown);
        runPausing(text, {breakpoint}, [&](int) {
            QTreeWidget* stack = debugger()->panel()->callStack();
            // The selection decides which frame the line runs in, so it has to come before the
            // Return key.
            stack->setCurrentItem(stack->topLevelItem(frame));
            FormConsole->m_edInput->setText(line);
            QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        });
        QCOMPARE(editorLines(), shown);
        // After the pause, console lines are global again.
        FormConsole->m_edInput->setText(QStringLiteral("print(b)"));
        // b was a local of f and is not a global, so nil shows that the console no longer looks
        // into a frame that has ended.
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QCOMPARE(editorLines().last(), blue("nil"));
    }

    void escapeStopsALoopingLineWhilePaused_data()
    {
        QTest::addColumn<bool>("watch"); // else a console line
        QTest::addColumn<PaneLines>("shown");
        QTest::newRow("console line") << false << PaneLines{red("Script stopped."), blue("1"), blue("2")};
        QTest::newRow("watch") << true << PaneLines{red("Script stopped."), blue("1"), blue("2")};
    }

    // Only the line or the watch stops; the paused call goes on after.
    void escapeStopsALoopingLineWhilePaused()
    {
        QFETCH(bool, watch);
        QFETCH(PaneLines, shown);
        QStringList watched;
        runPausing("local spin, a = true, 1\nprint(a)\nprint(2)\n", {2}, [&](int) {
            // Has to be set before the Return key below, since that key press does not come back
            // until the loop has ended. Twice the threshold lets the looping line count as a long
            // call by the time Escape arrives.
            QTimer::singleShot(2 * LongCallWatch::kThreshold, code(), [] { QTest::keyClick(code(), Qt::Key_Escape); });
            QLineEdit* input = watch ? debugger()->panel()->watchInput() : FormConsole->m_edInput;
            // Looping only in this frame: the watch stays for later pauses.
            input->setText(QStringLiteral("(function() while spin do end end)()"));
            QTest::keyClick(input, Qt::Key_Return);
            QTreeWidget* view = debugger()->panel()->watch();
            // A new watch is added at the end, so the last row is the one just entered. The tree
            // may be empty in the console row, hence the test for null.
            if (QTreeWidgetItem* last = view->topLevelItem(view->topLevelItemCount() - 1); watch && last)
                watched << last->text(1) + " " + last->text(2);
            // The Escape must have ended the line alone and left the call it interrupts waiting at
            // its breakpoint.
            QVERIFY(debugger()->isPaused());
        });
        QCOMPARE(editorLines(), shown);
        QCOMPARE(watched, watch ? QStringList{"Script stopped. error"} : QStringList{});
    }

    // A rule's own code that loops: Escape ends the whole call, as it ends
    // any running call, and no pause comes of it.
    void escapeStopsALoopingRule_data()
    {
        QTest::addColumn<QByteArray>("condition");
        QTest::addColumn<QByteArray>("logMessage");
        QTest::newRow("condition") << QByteArray("spin()") << QByteArray();
        QTest::newRow("log message") << QByteArray() << QByteArray("at {spin()}");
    }
    // Escape has a wider effect here than on a console line or a watch: the rule runs as part of
    // the script's call, before any pause, so there is no paused call to come back to.
    void escapeStopsALoopingRule()
    {
        QFETCH(QByteArray, condition);
        QFETCH(QByteArray, logMessage);
        BreakpointRule rule;
        rule.condition = condition;
        rule.logMessage = logMessage;
        code()->setTextBytes("function spin() while true do end end\nkept = 1\nprint('after')\n");
        debugger()->setBreakpointRule(2, rule);
        bool paused = false;
        // No pause is expected, but one that came would wait for an answer, so the handler lets it
        // go and the test fails instead of hanging.
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            paused = true;
            debugger()->continueCall();
        });
        // Set before RunScript, which does not return until the loop is stopped.
        QTimer::singleShot(2 * LongCallWatch::kThreshold, code(), [] { QTest::keyClick(code(), Qt::Key_Escape); });
        FormMain->RunScript();
        disconnect(connection);
        // Done before the checks, so the looping rule is gone even when one of them fails.
        debugger()->clearBreakpoints();
        QVERIFY(!paused);
        QCOMPARE(editorLines(), PaneLines{red("Script stopped.")});
    }

    void resetWaitsForThePausedCall()
    {
        // At the pause x is 1 in the running state. The 1 printed afterwards shows that the call
        // finished in that state: with a new one in its place x would have been nil.
        runPausing("x = 1\nprint(x)\n", {2}, [](int) { FormMain->SpeedButton6Click(); });
        QCOMPARE(editorLines(), PaneLines{blue("1")});
    }

    // The console line has the same text and line number as the line with the breakpoint, so only
    // where the code comes from can tell the two apart.
    void consoleLinesNeverPause()
    {
        code()->setTextBytes("print('x')\n");
        debugger()->toggleBreakpoint(0);
        bool paused = false;
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            paused = true;
            debugger()->continueCall();
        });
        FormConsole->m_edInput->setText(QStringLiteral("print('x')"));
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        disconnect(connection);
        QVERIFY(!paused);
    }

    void noHookWithoutBreakpoints()
    {
        // Valid only until the ResetScript below, which makes a new state; the checks after it
        // read m_pLua again.
        lua_State* L = FormConsole->m_pLua;
        code()->setTextBytes("x = 1\n");
        QVERIFY(!DebugHookInstalled(L));
        debugger()->toggleBreakpoint(0);
        QVERIFY(DebugHookInstalled(L));
        debugger()->toggleBreakpoint(0);
        QVERIFY(!DebugHookInstalled(L));
        // A fresh state gets it before its first call.
        debugger()->toggleBreakpoint(0);
        FormMain->ResetScript();
        // The breakpoint outlives the reset, but the new state carries no hook until a call
        // begins.
        QVERIFY(!DebugHookInstalled(FormConsole->m_pLua));
        QCOMPARE(runWithPauses(), QList<int>{1});
        // The hook stays after the call has ended, as long as a breakpoint is set.
        QVERIFY(DebugHookInstalled(FormConsole->m_pLua));
        debugger()->clearBreakpoints();
        // Clearing removes the hook directly, with no further call needed.
        QVERIFY(!DebugHookInstalled(FormConsole->m_pLua));
    }

    void scriptHooksFireAsTheyWereSet_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        // A line hook of the script's sees every line, a breakpoint or not.
        QTest::newRow("line hook") << QByteArray("local seen = {}\n"
                                                 "debug.sethook(function(e, l) seen[#seen + 1] = l end, 'l')\n"
                                                 "local a = 1\n"
                                                 "local b = 2\n"
                                                 "debug.sethook()\n"
                                                 "print(table.concat(seen, ','))\n")
                                   << QByteArray("3,4,5");
        // Three calls of f and the call of debug.sethook that ends the counting make 4. Calls made
        // by the debugger itself must not add to it.
        QTest::newRow("call hook counts") << QByteArray("local n = 0\n"
                                                        "local function f() end\n"
                                                        "debug.sethook(function() n = n + 1 end, 'c')\n"
                                                        "f() f() f()\n"
                                                        "debug.sethook()\n"
                                                        "print(n)\n")
                                          << QByteArray("4");
        // The pane shows each printed value on its own line and the test reads the first, so true
        // is the result of g == h: gethook has to hand back the script's function and not the
        // debugger's.
        QTest::newRow("gethook shows the script's") << QByteArray("local h = function() end\n"
                                                                  "debug.sethook(h, 'l', 7)\n"
                                                                  "local g, m, c = debug.gethook()\n"
                                                                  "debug.sethook()\n"
                                                                  "print(g == h, m, c)\n")
                                                    << QByteArray("true");
    }

    void scriptHooksFireAsTheyWereSet()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        // The breakpoint is on the last line, so the hook is on the whole time.
        const int lines = int(text.count('\n'));
        // Each text ends with a newline, so the number of newlines is the number of its last line.
        // The one pause there also shows that the script's sethook calls did not take the
        // breakpoint away.
        QCOMPARE(runPausing(text, {lines}), QList<int>{lines});
        QCOMPARE(editorLines().first(), blue(shown));
    }

    // Breakpoints set after the code they are in began: in a frame below
    // the paused one, in a coroutine suspended meanwhile, and in coroutines
    // made before any breakpoint existed, resumed by a later call.
    void breakpointsSetLaterStillStop_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("before"); // set before RUN
        QTest::addColumn<QList<int>>("added");  // at the first pause, or after RUN
        QTest::addColumn<QByteArray>("later");  // a later call, or none
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("in the caller of the paused function")
            << QByteArray("local function g()\n  local x = 1\nend\nlocal function f()\n  g()\n  local after = 2\nend\nf()\n")
            << QList<int>{2} << QList<int>{6} << QByteArray() << QList<int>{2, 6};
        // The paused frame counts to its breakpoints: it counts to the new one.
        QTest::newRow("further on in the loop of the paused frame")
            << QByteArray("local s = 0\nfor i = 1, 3 do\n  s = s + 1\n  s = s + 2\nend\n")
            << QList<int>{3} << QList<int>{4} << QByteArray() << QList<int>{3, 4, 3, 4, 3, 4};
        QTest::newRow("in a coroutine suspended while paused elsewhere")
            << QByteArray("local co = coroutine.wrap(function()\n  coroutine.yield()\n  local inside = 1\nend)\n"
                          "co()\nlocal here = 2\nco()\n")
            << QList<int>{6} << QList<int>{3} << QByteArray() << QList<int>{6, 3};
        QTest::newRow("in a coroutine made and suspended before any breakpoint")
            << QByteArray("co = coroutine.create(function()\n  coroutine.yield()\n  local inside = 1\nend)\ncoroutine.resume(co)\n")
            << QList<int>{} << QList<int>{3} << QByteArray("coroutine.resume(co)") << QList<int>{3};
        // coroutine.wrap returns a function and not the thread, so the thread cannot be had from
        // the global gen as it can from co in the row above.
        QTest::newRow("in a wrapped generator made before any breakpoint")
            << QByteArray("gen = coroutine.wrap(function()\n  coroutine.yield()\n  local inside = 1\nend)\ngen()\n")
            << QList<int>{} << QList<int>{3} << QByteArray("gen()") << QList<int>{3};
        // The thread exists before the breakpoint but has not run a single line, so the pause is
        // on the first line of its body.
        QTest::newRow("in a coroutine made before any breakpoint, first resumed later")
            << QByteArray("co = coroutine.create(function()\n  local inside = 1\nend)\n")
            << QList<int>{} << QList<int>{2} << QByteArray("coroutine.resume(co)") << QList<int>{2};
    }

    void breakpointsSetLaterStillStop()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, added);
        QFETCH(QByteArray, later);
        QFETCH(QList<int>, pauses);
        bool addedYet = false;
        // Called from every pause and once more after RUN, but acts only the first time: a second
        // toggle would take the breakpoints away again.
        const auto add = [&] {
            if (std::exchange(addedYet, true))
                return;
            for (int line : added)
                debugger()->toggleBreakpoint(line - 1);
        };
        QList<int> seen = runPausing(text, before, [&](int) { add(); });
        // For the rows that do not pause during RUN, this is where the breakpoints are added.
        add();
        // The later chunk is not sent through RUN, as that would run the text again and replace
        // the old coroutine with one made after the breakpoint.
        if (!later.isEmpty())
            seen += callWithPauses(later);
        QCOMPARE(seen, pauses);
    }

    // The frame's variables as Lua reads them, whether a condition is
    // decided in the hook or by its compiled chunk: parameters, upvalues,
    // globals, fields with and without a metatable, strings, a local whose
    // scope has ended, and the errors Lua would raise.
    void conditionsReadTheFrameAsLuaDoes_data()
    {
        QTest::addColumn<QByteArray>("condition");
        QTest::addColumn<QStringList>("pausedAt"); // i at each pause
        QTest::addColumn<QString>("failure");      // in the first pause's status
        // The expected pauses where the condition holds on each pass, and also where it fails on
        // each, since a failing condition pauses too.
        const QStringList every{"1", "2", "3", "4"};
        QTest::newRow("a parameter") << QByteArray("i == 2") << QStringList{"2"} << QString();
        QTest::newRow("an upvalue and a parameter") << QByteArray("up == 3 and i > 3") << QStringList{"4"} << QString();
        QTest::newRow("a global") << QByteArray("G == 5 and i == 1") << QStringList{"1"} << QString();
        // G is 5, so G - 1 is 4 and matches only the last pass.
        QTest::newRow("arithmetic on a global") << QByteArray("G - 1 == i") << QStringList{"4"} << QString();
        QTest::newRow("a field of a plain table") << QByteArray("proto.hp == 10 and i ~= 1") << QStringList{"2", "3", "4"} << QString();
        QTest::newRow("a field through __index") << QByteArray("obj.hp == 10 and i == 3") << QStringList{"3"} << QString();
        // The missing mp reads as nil without an error, and not (i < 4) leaves only i = 4.
        QTest::newRow("a missing field is nil") << QByteArray("proto.mp == nil and not (i < 4)") << QStringList{"4"} << QString();
        QTest::newRow("a string") << QByteArray("s == 'k2'") << QStringList{"2"} << QString();
        // s is k1 to k4 in turn, and only k1 sorts before k2.
        QTest::newRow("strings in order") << QByteArray("s < \"k2\"") << QStringList{"1"} << QString();
        QTest::newRow("the local whose scope ended is not meant") << QByteArray("i == 3") << QStringList{"3"} << QString();
        QTest::newRow("a table is itself") << QByteArray("obj == obj and i == 2") << QStringList{"2"} << QString();
        // nope is nil, so the or yields i itself, a number and not a boolean, which is then
        // compared with 4.
        QTest::newRow("a value of or") << QByteArray("(nope or i) == 4") << QStringList{"4"} << QString();
        // One name or one field of it against a number is read at once.
        QTest::newRow("a number first") << QByteArray("3 < i") << QStringList{"4"} << QString();
        QTest::newRow("a field alone") << QByteArray("proto.hp <= 10") << every << QString();
        QTest::newRow("a field alone through __index") << QByteArray("obj.hp == 10") << every << QString();
        // Lua compares values of different types for equality without an error, so a string is
        // simply not equal to 3; only ordering them, as in the last row, fails.
        QTest::newRow("a string against a number") << QByteArray("s ~= 3") << every << QString();
        QTest::newRow("a field of a number fails") << QByteArray("i.x < 3") << every << "attempt to index local 'i' (a number value)";
        QTest::newRow("indexing a number fails") << QByteArray("i.x") << every << "attempt to index local 'i' (a number value)";
        QTest::newRow("comparing a number with a string fails") << QByteArray("i < s") << every << "attempt to compare number with string";
    }

    void conditionsReadTheFrameAsLuaDoes()
    {
        QFETCH(QByteArray, condition);
        QFETCH(QStringList, pausedAt);
        QFETCH(QString, failure);
        code()->setTextBytes("G = 5\n"                                           // 1
                             "local up = 3\n"                                    // 2
                             "local proto = {hp = 10}\n"                         // 3
                             "local obj = setmetatable({}, {__index = proto})\n" // 4
                             "local function f(i, s)\n"                          // 5
                             "  local uses = up + obj.hp + proto.hp\n"           // 6
                             "  do local i = i * 10 end\n"                       // 7
                             "  return uses\n"                                   // 8
                             "end\n"                                             // 9
                             "for i = 1, 4 do f(i, 'k' .. i) end\n");           // 10
        BreakpointRule rule;
        rule.condition = condition;
        debugger()->setBreakpointRule(7, rule);
        QStringList seen;
        QString firstStatus;
        runWithPauses([&](int) {
            if (firstStatus.isEmpty())
                firstStatus = FormMain->statusBar()->currentMessage();
            seen << shownVariable("i");
        });
        QCOMPARE(seen, pausedAt);
        // A pass that pauses for the right i could still come from a failing condition, so the
        // status is checked to tell the two apart.
        if (failure.isEmpty())
            QVERIFY2(!firstStatus.contains("failed"), qPrintable(firstStatus));
        else
            QVERIFY2(firstStatus.contains("The condition failed: (breakpoint):1: " + failure), qPrintable(firstStatus));
    }

    // Where a condition's names lie is known by the function and the
    // instruction the frame stands at: on one line, a loop's body sees a
    // local that the line's start does not, and two functions on one line
    // have their parameters in other places.
    void conditionNamesFollowTheFrame_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("condition");
        QTest::addColumn<QStringList>("pausedWith"); // the value of "b" at each pause
        // The line starts once with x not yet declared, and there the condition is false. Lua's
        // line hook fires again at each jump back to the loop's body, where x is 5, so the pauses
        // see b as 0, 1 and 2.
        QTest::newRow("a local live only in the loop's body")
            << QByteArray("local b = 0 local x = 5 for i = 1, 3 do b = b + 1 end\n") << QByteArray("x == 5")
            << QStringList{"0", "1", "2"};
        // In f2 the parameters are swapped, so its call has a = 3 and does not pause. Remembering
        // the place of a by line alone would read its 1 and pause there too.
        QTest::newRow("two functions on one line")
            << QByteArray("local f1, f2 = function(a, b) return a end, function(b, a) return a end\n"
                          "f1(1, 2) f2(1, 3) f1(1, 4)\n")
            << QByteArray("a == 1") << QStringList{"2", "4"};
    }

    void conditionNamesFollowTheFrame()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, condition);
        QFETCH(QStringList, pausedWith);
        code()->setTextBytes(text);
        BreakpointRule rule;
        rule.condition = condition;
        debugger()->setBreakpointRule(0, rule); // the first line
        QStringList seen;
        runWithPauses([&](int) { seen << shownVariable("b"); });
        QCOMPARE(seen, pausedWith);
    }

    // A condition whose text changes is compiled again; one the same text
    // keeps deciding after RUN.
    void changedConditionIsCompiledAgain()
    {
        code()->setTextBytes("for i = 1, 3 do\n  local sq = i * i\n  print(sq)\nend\n");
        BreakpointRule rule;
        rule.condition = "sq == 4";
        debugger()->setBreakpointRule(2, rule);
        // sq is 4 only at i = 2, so there is a single pause, given here as the line and not as i.
        QCOMPARE(runWithPauses(), QList<int>{3});
        rule.condition = "sq + 0 == 9"; // by the compiled chunk
        // Given for the same line, the new rule replaces the old one. If the earlier condition
        // were still in use, the pause would come at i = 2 instead of 3.
        debugger()->setBreakpointRule(2, rule);
        QStringList seen;
        runWithPauses([&](int) { seen << shownVariable("i"); });
        QCOMPARE(seen, QStringList{"3"});
        FormMain->ResetScript(); // a new state: its chunk is made there
        // The list still holds the pause of the run before, which would otherwise hide a missing
        // one here.
        seen.clear();
        runWithPauses([&](int) { seen << shownVariable("i"); });
        QCOMPARE(seen, QStringList{"3"});
    }

    // Break on error in coroutines: an error that coroutine.wrap passes on
    // pauses in the coroutine that raised it, with its frame; one that
    // coroutine.resume returns is the script's, and does not pause.
    void breakOnErrorInCoroutines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<QString>("local"); // the paused frame's inside
        QTest::newRow("inside a wrapped coroutine")
            << QByteArray("local gen = coroutine.wrap(function(n)\n  local inside = n\n  error('deep')\nend)\ngen(7)\n")
            << QList<int>{3} << "7";
        // The error passes through two wraps on its way out. It must pause once, in the innermost
        // coroutine, where inside is 4 * 2 = 8, and not again in the outer one.
        QTest::newRow("inside a coroutine wrapped in another")
            << QByteArray("local inner = coroutine.wrap(function(n)\n  local inside = n * 2\n  local t = nil\n  return t.x\nend)\n"
                          "local outer = coroutine.wrap(function() inner(4) end)\nouter()\n")
            << QList<int>{4} << "8";
        // coroutine.resume hands the error back as a value, much as pcall does, so the script
        // deals with it itself.
        QTest::newRow("returned by resume: no pause")
            << QByteArray("local co = coroutine.create(function()\n  local inside = 1\n  error('x')\nend)\nprint(coroutine.resume(co))\n")
            << QList<int>{} << QString();
        // The wrap passes the error on, but a pcall further out catches it, so whether to pause
        // depends on the callers beyond the coroutine.
        QTest::newRow("caught by pcall around the wrap: no pause")
            << QByteArray("print(pcall(coroutine.wrap(function()\n  local inside = 1\n  error('x')\nend)))\n")
            << QList<int>{} << QString();
    }

    void breakOnErrorInCoroutines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, pauses);
        QFETCH(QString, local);
        // The output with the switch off is what continuing shows.
        runPausing(text, {});
        // Taken from a run with the switch off, to be compared with the output of the second run
        // after its pause.
        const PaneLines shown = editorLines();
        // The second run starts from a new Lua state, so that the switch is the only difference
        // between the two.
        FormMain->ResetScript();
        SetBreakOnError(true);
        QString seen;
        const QList<int> paused = runPausing(text, {}, [&](int) { seen = shownVariable("inside"); });
        // Switched off before the checks, since a failing one would return and leave it on for
        // later tests.
        SetBreakOnError(false);
        QCOMPARE(paused, pauses);
        QCOMPARE(seen, local);
        // Covers the rows without a pause as well: the switch must not change what the script
        // catches or prints.
        QCOMPARE(editorLines(), shown);
    }

};

// Makes the application object that the widgets need and runs every slot of the class. The moc
// output is included after it because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(TestDebugger)
#include "tst_debugger.moc"
