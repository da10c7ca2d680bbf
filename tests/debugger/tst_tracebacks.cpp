// The traceback of every run-time red line: taken where the error was
// raised (RUN, an event call, a table as the error, a coroutine, a stack
// overflow), kept beside the pane's unchanged text, shown on hover and in
// the debug panel, and leading to the editor's lines. Also the panel's own
// keys on real focus, the varargs of a paused frame, and the profile as
// one of the panel's views.

#include "AppFixture.h"
#include "debugger/DebugHook.h"
#include "debugger/DebugPanel.h"
#include "debugger/EditorDebugger.h"
#include "debugger/ErrorTracebacks.h"
#include "debugger/TracebackView.h"
#include "editor/FormMain.h"
#include "host/ScriptCallTraceback.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "profiler/EditorProfiler.h"
#include "profiler/FrameRecords.h"
#include "profiler/ProfileView.h"
#include "screen/FormScreen.h"
#include "shared/ErrorLines.h"

#include <Qsci/qscicommandset.h>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

#include <QRegularExpression>

#include <algorithm>

namespace {

// Drives the application's real windows: a script goes into the editor, runs as RUN or as an event
// call, and the checks read back the last pane lines, the traceback kept beside them and what the
// debug panel shows. The windows are created once and shared, so init() puts the editor, the
// script state and the traceback view back before a test. Tests that need a paused script queue
// their work from pauseStarted, collect results in locals, and let the script go on with
// continueCall(), after which RunScript() returns and the results are compared.
CodeEditor* code() { return FormMain->m_reCode; }
EditorDebugger* debugger() { return FormMain->m_pDebugger; }
DebugPanel* panel() { return debugger()->panel(); }
OutputPane* pane() { return FormMain->m_reOutput; }

// A frame as function@source:line, a gap as "...".
QStringList framesOf(const ScriptTraceback* traceback)
{
    QStringList frames;
    // A line without a traceback gives an empty list, so a missing traceback shows up as a failed
    // comparison of lists instead of a null access.
    if (!traceback)
        return frames;
    for (const TracebackFrame& frame : traceback->frames)
        frames << (frame.skipped ? QStringLiteral("...")
                                 : QString::fromUtf8(frame.function + '@' + frame.source + ':' + QByteArray::number(frame.line)));
    return frames;
}

// Lua's display form of a chunk that was loaded from a string under the name "line". The expected
// frames and messages are built on it, so a change of the chunk's name in the host breaks them
// together.
const QString kChunk = QStringLiteral("[string \"line\"]");

// Runs the text as RUN does; an event name given is then called as the
// screen window calls it.
void run(const QByteArray& text, const QByteArray& event = {})
{
    code()->setTextBytes(text.constData());
    FormMain->RunScript();
    // The handler is a global that the run above defines, so the call has to come second. Its
    // arguments 3 and 4 are what the expected text "at 7" is made of.
    if (!event.isEmpty()) {
        // The origin is held by a scope object, so it has to stay alive across the call below for
        // an error in the handler to be reported as a game event's.
        const ScriptOriginScope origin(ScriptOrigin::GameEvent);
        CallScriptGlobal(FormConsole->m_pLua, event.constData(), {3, 4});
    }
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, and init() runs again before each row, not just once for the whole table.
class TestTracebacks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Windows are hidden and closed during the tests, and the application must not take the
        // last one closing as its request to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        // Key and focus checks need an active window: QApplication::focusWidget() has nothing to
        // report while no window of the application is active.
        FormMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FormMain));
    }

    void init()
    {
        code()->clearText();
        FormMain->ResetScript();
        panel()->traceback()->closeView();
    }

    // Frames are listed innermost first, from the place of the error out to the main chunk. An
    // empty event means that the error comes from the run itself.
    void redLineKeepsTheTracebackOfItsError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("redLine");
        QTest::addColumn<QStringList>("frames");
        const QString chunk = kChunk;
        QTest::newRow("RUN: error() in a local function")
            << QByteArray("local function f()\n  error('boom')\nend\nf()\n") << QByteArray()
            << QByteArray("[string \"line\"]:2: boom")
            << QStringList{"function 'error'@[C]:0", "function 'f'@" + chunk + ":2", "main chunk@" + chunk + ":4"};
        // The interpreter raises this fault itself while it evaluates the argument, before print
        // is entered, so the list starts with the Lua line and has neither error nor print in it.
        QTest::newRow("RUN: a run-time fault, no C frame")
            << QByteArray("local t\nprint(t.x)\n") << QByteArray()
            << QByteArray("[string \"line\"]:2: attempt to index local 't' (a nil value)")
            << QStringList{"main chunk@" + chunk + ":2"};
        QTest::newRow("event call: the handler's frames, not the host's")
            << QByteArray("function MouseLeftDown(x, y)\n  local s = x + y\n  error('at ' .. s)\nend\n")
            << QByteArray("MouseLeftDown") << QByteArray("[string \"line\"]:3: at 7")
            << QStringList{"function 'error'@[C]:0", "function <" + chunk + ":1>@" + chunk + ":3"};
        QTest::newRow("a table as the error value")
            << QByteArray("local function f()\n  error({code = 1})\nend\nf()\n") << QByteArray()
            << QByteArray("(error object is a table value)")
            << QStringList{"function 'error'@[C]:0", "function 'f'@" + chunk + ":2", "main chunk@" + chunk + ":4"};
        QTest::newRow("coroutine.wrap: the coroutine's frames, then the resumer's")
            << QByteArray("local gen = coroutine.wrap(function()\n  local x\n  return x.y\nend)\nlocal v = gen()\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:5: [string \"line\"]:3: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":3", "function 'gen'@[C]:0", "main chunk@" + chunk + ":5"};
        // Each wrap that the error passes adds its caller's position in front, so the message
        // reads 6, 5, 3 while the frames run the other way, 3, 5, 6.
        QTest::newRow("coroutine.wrap inside coroutine.wrap: down to where it was raised")
            << QByteArray("local inner = coroutine.wrap(function()\n  local x\n  return x.y\nend)\n"
                          "local outer = coroutine.wrap(function() return inner() end)\nouter()\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:6: [string \"line\"]:5: [string \"line\"]:3: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":3", "function 'inner'@[C]:0",
                           "function <" + chunk + ":5>@" + chunk + ":5", "function 'outer'@[C]:0", "main chunk@" + chunk + ":6"};
        // The dead coroutine is still held by the local co when the second error is raised, so
        // being reachable and failed is not enough to belong to that error. Level 0 keeps
        // positions out of both messages.
        QTest::newRow("a coroutine that failed before is not the later error's")
            << QByteArray("local co = coroutine.create(function() error('first', 0) end)\n"
                          "coroutine.resume(co)\nerror('later', 0)\n")
            << QByteArray() << QByteArray("later")
            << QStringList{"function 'error'@[C]:0", "main chunk@" + chunk + ":3"};
        QTest::newRow("coroutine.resume, its error raised again: the coroutine's frames first")
            << QByteArray("local co = coroutine.create(function()\n  local x\n  return x.y\nend)\n"
                          "local ok, err = coroutine.resume(co)\nif not ok then error(err, 0) end\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:3: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":3", "function 'error'@[C]:0", "main chunk@" + chunk + ":6"};
        QTest::newRow("coroutine.resume, raised again where no local holds the coroutine")
            << QByteArray("local function body()\n  local x\n  return x.y\nend\n"
                          "local function check(ok, err)\n  if not ok then error(err, 0) end\nend\n"
                          "check(coroutine.resume(coroutine.create(body)))\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:3: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":3", "function 'error'@[C]:0",
                           "function 'check'@" + chunk + ":6", "main chunk@" + chunk + ":8"};
        QTest::newRow("assert(coroutine.resume(co)): the coroutine's frames first")
            << QByteArray("assert(coroutine.resume(coroutine.create(function()\n  error('deep', 0)\nend)))\n")
            << QByteArray() << QByteArray("[string \"line\"]:1: deep")
            << QStringList{"function 'error'@[C]:0", "function <" + chunk + ":1>@" + chunk + ":2",
                           "function 'assert'@[C]:0", "main chunk@" + chunk + ":1"};
        QTest::newRow("a coroutine's error raised again through another coroutine: both, innermost first")
            << QByteArray("local inner = coroutine.create(function()\n  local x\n  return x.y\nend)\n"
                          "local outer = coroutine.create(function()\n  local ok, err = coroutine.resume(inner)\n"
                          "  if not ok then error(err, 0) end\nend)\n"
                          "local ok, err = coroutine.resume(outer)\nif not ok then error(err, 0) end\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:3: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":3", "function 'error'@[C]:0",
                           "function <" + chunk + ":5>@" + chunk + ":7", "function 'error'@[C]:0",
                           "main chunk@" + chunk + ":10"};
        // Past four coroutines the first stay, where the error was raised,
        // and the last, which the frames below resumed.
        QTest::newRow("a long chain of coroutines raising it again: bounded")
            << QByteArray("local function nest(n)\n  if n == 0 then local x; return x.y end\n"
                          "  local ok, err = coroutine.resume(coroutine.create(nest), n - 1)\n"
                          "  if not ok then error(err, 0) end\nend\nnest(6)\n")
            << QByteArray()
            << QByteArray("[string \"line\"]:2: attempt to index local 'x' (a nil value)")
            << QStringList{"function <" + chunk + ":1>@" + chunk + ":2",
                           "function 'error'@[C]:0", "function <" + chunk + ":1>@" + chunk + ":4",
                           "function 'error'@[C]:0", "function <" + chunk + ":1>@" + chunk + ":4",
                           "function 'error'@[C]:0", "function <" + chunk + ":1>@" + chunk + ":4",
                           "function 'error'@[C]:0", "function 'nest'@" + chunk + ":4",
                           "main chunk@" + chunk + ":6"};
        // Here the result of resume is thrown away and nothing holds the coroutine, in contrast to
        // the similar row above that keeps it in a local.
        QTest::newRow("a coroutine's failure the script handled is not taken for a later error's")
            << QByteArray("coroutine.resume(coroutine.create(function() error('first', 0) end))\nerror('later', 0)\n")
            << QByteArray() << QByteArray("later")
            << QStringList{"function 'error'@[C]:0", "main chunk@" + chunk + ":2"};
        // A finished coroutine is as dead as a failed one, so its status alone must not bring it
        // into the traceback.
        QTest::newRow("a coroutine that ended well is not taken for the error's")
            << QByteArray("local co = coroutine.create(function() end)\ncoroutine.resume(co)\nerror('later', 0)\n")
            << QByteArray() << QByteArray("later")
            << QStringList{"function 'error'@[C]:0", "main chunk@" + chunk + ":3"};
    }

    void redLineKeepsTheTracebackOfItsError()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, redLine);
        QFETCH(QStringList, frames);
        run(text, event);
        // The text of both panes is as it always was.
        QCOMPARE(editorLines().last(), red(redLine));
        QCOMPARE(consoleLines().last(), red(redLine));
        // Pane lines count from 0, so the newest is the count less one. The console pane is asked
        // with its own count, since the two panes need not hold the same number of lines.
        const int line = pane()->paneLineCount() - 1;
        QCOMPARE(framesOf(pane()->tracebackAt(line)), frames);
        QCOMPARE(framesOf(FormConsole->m_reOutput->tracebackAt(FormConsole->m_reOutput->paneLineCount() - 1)), frames);
        const QString tip = pane()->tracebackTip(line);
        QVERIFY2(tip.contains("stack traceback:"), qPrintable(tip));
        // The tip is rich text, so the quotes in the chunk's name arrive as HTML entities; a
        // search for the plain name would not match.
        QVERIFY2(tip.contains(QString(kChunk + ":").toHtmlEscaped()), qPrintable(tip));
        // Nothing shows unless asked for.
        QVERIFY(panel()->isHidden());
    }

    void stackOverflowIsCutInTheMiddle()
    {
        // The addition after the call keeps it from being a tail call. With a plain return r(n +
        // 1) Lua would reuse the frame, and the script would loop without end instead of
        // overflowing the stack.
        run("local function r(n)\n  return 1 + r(n + 1)\nend\nr(1)\n");
        QVERIFY2(pane()->lineBytes(pane()->paneLineCount() - 1).contains("stack overflow"),
                 pane()->lineBytes(pane()->paneLineCount() - 1).constData());
        const QStringList frames = framesOf(pane()->tracebackAt(pane()->paneLineCount() - 1));
        // The 12 innermost frames, one gap and the 10 outermost make 23 entries. The gap is
        // therefore at index 12, and the main chunk, which started the recursion, is still the
        // last.
        QCOMPARE(frames.size(), 12 + 1 + 10);
        QCOMPARE(frames.first(), "function 'r'@" + kChunk + ":2");
        QCOMPARE(frames.at(12), QStringLiteral("..."));
        QCOMPARE(frames.last(), "main chunk@" + kChunk + ":4");
    }

    void linesWithoutARunTimeErrorHaveNone()
    {
        // A load error, a print, an error that the script's pcall caught.
        run("print(pcall(error, 'caught'))\n");
        // The text does not compile, so no function of it ever runs and there is no stack to take,
        // although the message is an error too.
        run("x = = 1\n");
        // The loop covers the output of both runs, because the second run adds its lines below
        // those of the first.
        for (int line = 0; line < pane()->paneLineCount(); ++line) {
            QVERIFY2(!pane()->tracebackAt(line), pane()->lineBytes(line).constData());
            QVERIFY(pane()->tracebackTip(line).isEmpty());
        }
        // The key then says so and shows nothing.
        QTest::keyClick(code(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(panel()->isHidden());
        QCOMPARE(FormMain->statusBar()->currentMessage(), QStringLiteral("No red line has a traceback."));
    }

    void tracebacksFollowTheirLinesWhenOldOnesGiveWay()
    {
        // Each message keeps its own traceback and origin while the oldest
        // lines give way to a marker.
        OutputPane fixture;
        // A round adds "error 10", "second line" and "a print", about 29 bytes with line ends.
        // Forty rounds come to some 1150 bytes, well over the limit, so old lines have to go while
        // new ones arrive.
        fixture.setByteLimit(400);
        for (int i = 0; i < 40; ++i) {
            ScriptTraceback traceback;
            traceback.frames.push_back({"main chunk", "m" + QByteArray::number(i), i + 1});
            // The scope spans the plain print below as well, which must not pick the traceback up.
            // It points at a local of this round, and the pane is read after the loop, when that
            // local is gone.
            const ReportedTracebackScope reported(&traceback);
            AppendErrorLine(&fixture, "error " + QByteArray::number(i) + "\nsecond line", ScriptOrigin::EditorText);
            fixture.appendLine("a print", OutputPane::Blue);
        }
        QVERIFY(fixture.lineBytes(0).contains("earlier lines removed"));
        QVERIFY(!fixture.tracebackAt(0));
        int seen = 0;
        for (int line = 1; line < fixture.paneLineCount(); ++line) {
            const QByteArray text = fixture.lineBytes(line);
            const ScriptTraceback* traceback = fixture.tracebackAt(line);
            if (text == "a print") {
                QVERIFY(!traceback);
                continue;
            }
            if (!traceback) {
                // Only a message whose first line went with the old ones.
                QCOMPARE(line, 1);
                continue;
            }
            if (text.startsWith("error ")) {
                // The number ties a message to its traceback: from "error 12", mid(6) leaves "12",
                // and the frame made in the same round has the source "m12". A shift by even one
                // message would be noticed.
                QCOMPARE(traceback->frames.at(0).source, "m" + text.mid(6));
                // The origin that leads to the editor marks the same line.
                QCOMPARE(ErrorLineOrigin(&fixture, line), std::optional<ScriptOrigin>(ScriptOrigin::EditorText));
                QCOMPARE(fixture.tracebackAt(line + 1), traceback); // the message's second line
                ++seen;
            }
        }
        // Guards the loop itself: with no message seen it would have checked nothing, and with all
        // 40 seen no line would have been removed.
        QVERIFY(seen > 0 && seen < 40);
        // The newest traceback is found at the first line of its message, not at the second,
        // although both lines answer with the same one.
        QCOMPARE(fixture.lineBytes(fixture.newestTracebackLine()), QByteArray("error 39"));
        fixture.clearPane();
        QCOMPARE(fixture.newestTracebackLine(), -1);
    }

    // Errors that never stop (a failing tick) keep only the newest
    // tracebacks, however few bytes their lines take.
    void keptTracebacksAreBounded()
    {
        OutputPane fixture;
        ScriptTraceback traceback;
        traceback.frames.push_back({"main chunk", "m", 1});
        const ReportedTracebackScope reported(&traceback);
        const int errors = int(OutputPane::kKeptTracebacks) + 10;
        for (int i = 0; i < errors; ++i)
            AppendErrorLine(&fixture, "e", ScriptOrigin::EditorText);
        // No line was removed, so the missing tracebacks below come from the limit on their number
        // and not from the limit on bytes.
        QCOMPARE(fixture.paneLineCount(), errors);
        QVERIFY(!fixture.tracebackAt(0));
        QVERIFY(!fixture.tracebackAt(9));
        QVERIFY(fixture.tracebackAt(10));
        QVERIFY(fixture.tracebackAt(errors - 1));
    }

    void tracebackViewLeadsToTheEditorsLines_data()
    {
        QTest::addColumn<bool>("console");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("caretLine"); // from 0; -1: stays where it was
        QTest::newRow("a frame of the editor's text") << false << 1 << 1;
        QTest::newRow("the main chunk's line") << false << 2 << 3;
        QTest::newRow("a C frame has no line") << false << 0 << -1;
        QTest::newRow("a console line is not the editor's text") << true << 0 << -1;
    }

    void tracebackViewLeadsToTheEditorsLines()
    {
        QFETCH(bool, console);
        QFETCH(int, row);
        QFETCH(int, caretLine);
        const QByteArray text = "local function f()\n  error('boom')\nend\nf()\n";
        if (console) {
            // The editor holds the same text without running it, so a console frame wrongly taken
            // for the editor's would have lines to jump to.
            code()->setTextBytes(text.constData());
            FormConsole->m_edInput->setText("local t; t.x = 1");
            QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        } else {
            run(text);
        }
        code()->setCursorPosition(0, 2);
        code()->setFocus();
        // Asked for by its key from the editor: the newest red line.
        QTest::keyClick(code(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(panel()->isVisible());
        QTreeWidget* frames = panel()->traceback()->frames();
        QVERIFY(frames->isVisible());
        // Focus may arrive with later events, so the comparison is tried again until it holds or
        // times out.
        QTRY_COMPARE(QApplication::focusWidget(), frames);
        QVERIFY(frames->topLevelItemCount() > row);
        // The views of a pause stay out of it.
        QVERIFY(!panel()->callStack()->isVisible());
        frames->setCurrentItem(frames->topLevelItem(row));
        QTest::keyClick(frames, Qt::Key_Return);
        int line = 0;
        int index = 0;
        code()->getCursorPosition(&line, &index);
        QCOMPARE(line, caretLine < 0 ? 0 : caretLine);
        QCOMPARE(index, caretLine < 0 ? 2 : 0);
        if (caretLine >= 0)
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code()));
        // Escape in the view closes it, and with it the panel.
        frames->setFocus();
        QTest::keyClick(frames, Qt::Key_Escape);
        QVERIFY(panel()->isHidden());
    }

    void redLineAtTheCaretOfThePaneIsShown()
    {
        run("error('first')\n");
        run("local function g()\n  error('second')\nend\ng()\n");
        // The first red line at the pane's caret, not the newest.
        QVERIFY(FormMain->m_reOutput->lineBytes(0).endsWith("first"));
        pane()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(pane()));
        pane()->setCursorPosition(0, 0);
        QTest::keyClick(pane(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        // The count tells the two errors apart: the first has two frames, error and the main
        // chunk, while the second has a third one for g.
        QCOMPARE(panel()->traceback()->frames()->topLevelItemCount(), 2);
        QCOMPARE(panel()->traceback()->frames()->topLevelItem(1)->text(0), QStringLiteral("main chunk"));
    }

    void panelViewsHaveKeysOfTheirOwn()
    {
        // Every key is free: no action of any window and no key of
        // Scintilla's has it too.
        QList<QAction*> mine = panel()->viewActions();
        mine << debugger()->tracebacks()->action();
        QList<QAction*> others;
        for (QWidget* window : {static_cast<QWidget*>(FormMain), static_cast<QWidget*>(FormConsole),
                                static_cast<QWidget*>(FormScreen)}) {
            // Both loops are needed: this one finds actions owned by the window or anything inside
            // it, the next one those added to the window but owned elsewhere.
            for (QAction* action : window->findChildren<QAction*>())
                if (!mine.contains(action) && !action->shortcut().isEmpty())
                    others << action;
            for (QAction* action : window->actions())
                if (!mine.contains(action) && !action->shortcut().isEmpty())
                    others << action;
        }
        for (QAction* action : std::as_const(mine)) {
            QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
            for (QAction* other : std::as_const(others))
                QVERIFY2(other->shortcut() != action->shortcut(), qPrintable(action->text() + " / " + other->text()));
            // Scintilla keeps its keys in a command table of its own and not as actions, so the
            // loops over the windows cannot see them. boundTo() gives null for a free key.
            const int key = action->shortcut()[0].toCombined();
            QVERIFY2(!code()->standardCommands()->boundTo(key), qPrintable(action->text()));
        }

        // While paused, each view of the pause is reached from the editor.
        const struct {
            Qt::Key key;
            QWidget* view;
        } keys[] = {{Qt::Key_V, panel()->variables()}, {Qt::Key_W, panel()->watch()},
                    {Qt::Key_A, panel()->watchInput()}, {Qt::Key_C, panel()->callStack()}};
        QStringList reached;
        code()->setTextBytes("a = 1\nb = 2\n");
        debugger()->toggleBreakpoint(0);
        // The script is still inside RunScript() when the signal comes. The zero timer moves the
        // work to the next turn of the event loop that runs during the pause, and continueCall()
        // at its end lets the script finish.
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            QTimer::singleShot(0, [&] {
                for (const auto& k : keys) {
                    code()->setFocus();
                    QTest::keyClick(code(), k.key, Qt::ControlModifier | Qt::ShiftModifier);
                    if (QApplication::focusWidget() == k.view)
                        reached << k.view->accessibleName();
                    QVERIFY2(k.view->toolTip().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | k.key).toString(QKeySequence::NativeText)),
                             qPrintable(k.view->toolTip()));
                }
                debugger()->continueCall();
            });
        });
        FormMain->RunScript();
        // The lambda refers to locals of this test, so it must be disconnected before they go out
        // of scope and a later pause calls it.
        disconnect(connection);
        debugger()->clearBreakpoints();
        // Also fails when the breakpoint was never reached, since the list then stays empty.
        QCOMPARE(reached, (QStringList{"Variables", "Watch", "Add watch", "Call stack"}));
        // A view that is not shown takes no focus.
        code()->setFocus();
        QTest::keyClick(code(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(code()));
    }

    // Breakpoint lines count from 1 here. The row is a regular expression because addresses differ
    // from run to run; an empty one, or one starting with arg, means that no "..." row may appear.
    void varargsOfThePausedFrame_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("breakpoint");
        QTest::addColumn<QString>("row");     // name: value type
        QTest::addColumn<QString>("console"); // printed by a console line in the frame
        // Read through the mirror of the interpreter; the row is a pattern.
        QTest::newRow("a function that uses ...")
            << QByteArray("local function f(a, ...)\n  return select('#', ...)\nend\nf(1, 2, 3)\n") << 2
            << "\\.\\.\\.: 2, 3 vararg" << "1";
        // The fixed parameter a takes the 1 and the other five values are the varargs. The nil
        // among them must not end the list early.
        QTest::newRow("every kind of value")
            << QByteArray("local function f(a, ...)\n  return select('#', ...)\nend\nf(1, 'two', nil, true, {}, print)\n") << 2
            << "\\.\\.\\.: \"two\", nil, true, table: 0x[0-9a-f]+, function: 0x[0-9a-f]+ vararg" << "1";
        QTest::newRow("none given")
            << QByteArray("local function f(a, ...)\n  return select('#', ...)\nend\nf(1)\n") << 2
            << "\\.\\.\\.: \\(none\\) vararg" << "1";
        QTest::newRow("a long string is cut")
            << QByteArray("local function f(a, ...)\n  return select('#', ...)\nend\nf(1, string.rep('x', 1000))\n") << 2
            << "\\.\\.\\.: \"x{300}\\.\\.\\.\" vararg" << "1";
        // The function has no parameter a, so print(a) in its frame falls back to the global,
        // which is nil.
        QTest::newRow("in a coroutine")
            << QByteArray("local co = coroutine.wrap(function(...)\n  return select('#', ...)\nend)\nco(4, 5)\n") << 2
            << "\\.\\.\\.: 4, 5 vararg" << "nil";
        // A Lua 5.1 function that declares ... without using it gets the old local table arg. Its
        // field n counts the trailing nil as well, so it is 2 for 'x' and nil.
        QTest::newRow("5.0's arg table: read as a local")
            << QByteArray("local function g(a, ...)\n  return a\nend\ng(1, 'x', nil)\n") << 2
            << "arg: " << "2";
        QTest::newRow("a fixed function has none") << QByteArray("local function h(a)\n  return a\nend\nh(5)\n") << 2
                                                   << QString() << "5";
    }

    void varargsOfThePausedFrame()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, breakpoint);
        QFETCH(QString, row);
        QFETCH(QString, console);
        QStringList rows;
        code()->setTextBytes(text.constData());
        debugger()->toggleBreakpoint(breakpoint - 1);
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            QTimer::singleShot(0, [&] {
                QTreeWidget* variables = panel()->variables();
                for (int i = 0; i < variables->topLevelItemCount(); ++i) {
                    const QTreeWidgetItem* item = variables->topLevelItem(i);
                    rows << item->text(0) + ": " + item->text(1) + " " + item->text(2);
                }
                // The console line is entered before continueCall(), while the frame still exists,
                // so it can read the frame's locals a and arg.
                FormConsole->m_edInput->setText(row.startsWith("arg") ? "print(arg.n)" : "print(a)");
                QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
                debugger()->continueCall();
            });
        });
        FormMain->RunScript();
        disconnect(connection);
        debugger()->clearBreakpoints();
        const bool hasVararg = std::any_of(rows.cbegin(), rows.cend(), [](const QString& r) { return r.startsWith("...:"); });
        // The row holds a pattern, so its dots are escaped here, while the rows read from the view
        // start with plain dots.
        if (row.startsWith("\\.\\.\\."))
            QVERIFY2(rows.filter(QRegularExpression('^' + row + '$')).size() == 1, qPrintable(rows.join(" | ")));
        else
            QVERIFY2(!hasVararg, qPrintable(rows.join(" | ")));
        if (row.startsWith("arg"))
            QVERIFY2(rows.filter(QRegularExpression("^arg: table: .* table$")).size() == 1, qPrintable(rows.join(" | ")));
        QCOMPARE(consoleLines().last(), blue(console.toUtf8()));
    }

    void newBreakpointWaitsForItsRule_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QList<int>>("dots"); // from 1, once the editor has closed
        QTest::newRow("accepted: on the next line with code, with its rule") << true << QList<int>{3};
        QTest::newRow("cancelled: no dot") << false << QList<int>{};
    }

    void newBreakpointWaitsForItsRule()
    {
        // A game ticking while the rule is typed must not stop at a dot
        // that has no rule yet.
        QFETCH(bool, accept);
        QFETCH(QList<int>, dots);
        code()->setTextBytes("a = 1\n\nb = 2\n");
        // The value -1 can't come from an empty list of breakpoints, so the comparison below also
        // fails if the dialog never opened.
        QList<int> whileOpen{-1};
        // The answer has to be prepared first, because editBreakpoint() does not return until its
        // modal dialog has closed.
        answerNextModalOf<QDialog>([&](QDialog* editor) {
            whileOpen = debugger()->breakpointLines();
            if (auto* condition = editor->findChild<QLineEdit*>())
                condition->setText("b == 2");
            accept ? editor->accept() : editor->reject();
        });
        debugger()->editBreakpoint(1);
        QCOMPARE(whileOpen, QList<int>{});
        QList<int> lines;
        for (int line : debugger()->breakpointLines())
            lines << line + 1;
        QCOMPARE(lines, dots);
        // Rules are looked up by lines from 0, so 2 is the third line, where the dot has landed.
        if (accept)
            QCOMPARE(debugger()->breakpointRule(2).condition, QByteArray("b == 2"));
        debugger()->clearBreakpoints();
    }

    void ruleEditorClosesWhilePaused_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Enter takes the rule") << true;
        QTest::newRow("Cancel leaves it") << false;
    }

    void ruleEditorClosesWhilePaused()
    {
        // The pause keeps the windows' close requests for later; the rule
        // editor's own closing is not one of them.
        QFETCH(bool, accept);
        code()->setTextBytes("a = 1\nb = 2\n");
        debugger()->toggleBreakpoint(1);
        // Starts as true, so the test also fails if the pause or the dialog never came.
        bool open = true;
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            QTimer::singleShot(0, [&] {
                answerNextModalOf<QDialog>([&](QDialog* editor) {
                    auto* condition = editor->findChild<QLineEdit*>();
                    condition->setText("a == 1");
                    if (accept)
                        QTest::keyClick(condition, Qt::Key_Return);
                    else
                        editor->reject();
                    // Read right after the closing, still inside the pause: a close put off until
                    // the script goes on would leave the dialog visible here.
                    open = editor->isVisible();
                });
                debugger()->editBreakpoint(1);
                debugger()->continueCall();
            });
        });
        FormMain->RunScript();
        disconnect(connection);
        QVERIFY(!open);
        QCOMPARE(debugger()->breakpointRule(1).condition, accept ? QByteArray("a == 1") : QByteArray());
        debugger()->clearBreakpoints();
    }

    void profileIsAViewOfThePanel()
    {
        // Leaves a red line with a traceback in the pane, which showAsked() needs at the end of
        // this test.
        run("error('x')\n");
        code()->setTextBytes("local s = 0\nfor i = 1, 3000000 do s = s + i end\n");
        FormMain->m_pProfiler->profileEditorText();
        ProfileView* view = FormMain->m_pProfileView;
        QVERIFY(view->isVisible());
        QVERIFY(panel()->isVisible());
        QCOMPARE(view->parentWidget(), static_cast<QWidget*>(panel()));
        QVERIFY(!panel()->callStack()->isVisible());
        code()->setFocus();
        QTest::keyClick(code(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view->m_tblFunctions));
        // A game's profile, its frame strip over the table, is whole in the
        // panel, and the panel is as low as before once it has gone.
        GameProfile game;
        game.ticks.push_back(FrameTick{});
        game.ticksSeen = 1;
        view->showGameProfile(game);
        QApplication::processEvents();
        QVERIFY(panel()->height() >= view->minimumHeight());
        QVERIFY(view->m_tblFunctions->isVisible());
        // The table's rectangle is moved into the panel's coordinates first; isVisible() alone
        // would also be true for a table that is partly cut off.
        QVERIFY(QRect(QPoint(), panel()->size())
                    .contains(QRect(view->m_tblFunctions->mapTo(panel(), QPoint()), view->m_tblFunctions->size())));
        FormMain->m_pProfiler->profileEditorText();
        QApplication::processEvents();
        // The second profile of the editor's text replaces the game's, so the height gained for
        // the frame strip has to be given back.
        QCOMPARE(panel()->height(), view->minimumHeight());
        // A traceback beside it; closing one leaves the other.
        QVERIFY(debugger()->tracebacks()->showAsked());
        // The panel is shared by the profile and the traceback: it stays while one of them is open
        // and hides with the last.
        view->m_btnClose->click();
        QVERIFY(panel()->isVisible());
        panel()->traceback()->closeButton()->click();
        QVERIFY(panel()->isHidden());
    }
};

QTEST_MAIN(TestTracebacks)
#include "tst_tracebacks.moc"
