// The frames of a paused call as the debug panel shows them: the script's
// own code that runs to show a value (a __tostring, a watch) stopped by
// Escape with the pause kept, and the call stack without the host's own
// frames below the script's.

#include "DebuggerFixture.h"
#include "debugger/DebugHook.h"
#include "debugger/DebugPanel.h"
#include "debugger/EditorDebugger.h"
#include "editor/FormMain.h"
#include "host/LongCallWatch.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"

#include <QTreeWidget>

#include <functional>

namespace {

CodeEditor* code() { return FormMain->m_reCode; }
EditorDebugger* debugger() { return FormMain->m_pDebugger; }
DebugPanel* panel() { return debugger()->panel(); }

// Escape once the call that shows a value has run long.
void pressEscapeLater()
{
    QTimer::singleShot(2 * LongCallWatch::kThreshold, code(), [] { QTest::keyClick(code(), Qt::Key_Escape); });
}

QTreeWidgetItem* rowNamed(QTreeWidget* view, const QString& name)
{
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        if (view->topLevelItem(i)->text(0) == name)
            return view->topLevelItem(i);
    }
    return nullptr;
}

QString valueOf(QTreeWidgetItem* item) { return item ? item->text(1) + " " + item->text(2) : QStringLiteral("(none)"); }

// Runs the text with a breakpoint on line (from 1); onPause answers the
// first pause, and the call goes on after it unless it was stopped.
void runPausingOnce(const QByteArray& text, int line, const std::function<void()>& onPause)
{
    code()->setTextBytes(text.constData());
    debugger()->toggleBreakpoint(line - 1);
    bool answered = false;
    auto connection = QObject::connect(debugger(), &EditorDebugger::pauseStarted, debugger(), [&] {
        QTimer::singleShot(0, [&] {
            if (!std::exchange(answered, true))
                onPause();
            if (debugger()->isPaused())
                debugger()->continueCall();
        });
    });
    FormMain->RunScript();
    QObject::disconnect(connection);
    debugger()->clearBreakpoints();
}

// A metatable whose __tostring never ends, and a line to pause on.
const QByteArray kLoops = "local loops = {__tostring = function() while true do end end}\n";

} // namespace

class TestFrames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ShowEditorForDebugging(); }

    void init()
    {
        code()->clearText();
        FormMain->ResetScript();
    }

    // Escape stops only the value's own code: its row says so, the values
    // beside it still show, the pause goes on, and Escape then stops the
    // paused call as always.
    void escapeStopsALoopingValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("where"); // "local", "entry" (of a table opened), "watch"
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("beside"); // another value of the same view
        QTest::newRow("a local") << kLoops + "local t = setmetatable({}, loops)\nlocal n = 5\nprint(n)\n"
                                 << "local" << "(tostring stopped) table" << "5 number";
        QTest::newRow("a table's entry") << kLoops + "local holder = {a = setmetatable({}, loops), b = 7}\nprint(1)\n"
                                         << "entry" << "(tostring stopped) table" << "7 number";
        QTest::newRow("a watch's value") << kLoops + "local n = 5\nprint(n)\n"
                                         << "watch" << "Script stopped. error" << "5 number";
        QTest::newRow("a watch that loops") << kLoops + "local n = 5\nprint(n)\n"
                                            << "loop" << "Script stopped. error" << "5 number";
    }
    void escapeStopsALoopingValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, where);
        QFETCH(QString, shown);
        QFETCH(QString, beside);
        const int pausedLine = int(text.count('\n'));
        QString seen;
        QString seenBeside;
        bool stillPaused = false;
        // The panel shows the locals as the pause begins.
        if (where == "local")
            pressEscapeLater();
        runPausingOnce(text, pausedLine, [&] {
            if (where == "local") {
                seen = valueOf(rowNamed(panel()->variables(), "t"));
                seenBeside = valueOf(rowNamed(panel()->variables(), "n"));
            } else if (where == "entry") {
                QTreeWidgetItem* holder = rowNamed(panel()->variables(), "holder");
                QVERIFY(holder);
                pressEscapeLater();
                holder->setExpanded(true);
                for (int i = 0; i < holder->childCount(); ++i) {
                    if (holder->child(i)->text(0) == "a")
                        seen = valueOf(holder->child(i));
                    else if (holder->child(i)->text(0) == "b")
                        seenBeside = valueOf(holder->child(i));
                }
            } else {
                pressEscapeLater();
                panel()->watchInput()->setText(where == "watch" ? "setmetatable({}, loops)"
                                                                : "(function() while true do end end)()");
                QTest::keyClick(panel()->watchInput(), Qt::Key_Return);
                seen = valueOf(panel()->watch()->topLevelItem(0));
                seenBeside = valueOf(rowNamed(panel()->variables(), "n"));
                // Not for the pauses of later tests.
                panel()->watch()->setFocus();
                panel()->watch()->setCurrentItem(panel()->watch()->topLevelItem(0));
                QTest::keyClick(panel()->watch(), Qt::Key_Delete);
            }
            stillPaused = debugger()->isPaused();
            QTest::keyClick(code(), Qt::Key_Escape);
        });
        QCOMPARE(seen, shown);
        QCOMPARE(seenBeside, beside);
        QVERIFY(stillPaused);
        // The value's stop, then the paused call's; nothing after it ran.
        QCOMPARE(editorLines(), (PaneLines{red("Script stopped."), red("Script stopped.")}));
    }

    // A __tostring that fails shows its error; the script's own tostring
    // gives the text of every value.
    void failingValueShowsItsError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("__tostring raises") << QByteArray("local t = setmetatable({}, {__tostring = function() error('no text', 0) end})\nprint(1)\n")
                                           << "(tostring failed: no text) table";
        QTest::newRow("__tostring gives no text") << QByteArray("local t = setmetatable({}, {__tostring = function() return {} end})\nprint(1)\n")
                                                  << "(tostring failed) table";
        QTest::newRow("the script's tostring") << QByteArray("function tostring(v) return 'mine' end\nlocal t = 1\nprint(1)\n")
                                               << "mine number";
    }
    void failingValueShowsItsError()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QString seen;
        runPausingOnce(text, int(text.count('\n')), [&] { seen = valueOf(rowNamed(panel()->variables(), "t")); });
        QCOMPARE(seen, shown);
    }

    // A value's __tostring that takes its own entry out of the table being
    // opened: the listing fails as the script's error, a red line, and the
    // pause goes on (it once unwound through the paused loop).
    void tableChangedWhileOpenedFailsAsAnError()
    {
        const QByteArray text = "local holder = {}\n"
                                "holder.a = setmetatable({}, {__tostring = function()\n"
                                "  holder.a = nil\n"
                                "  for i = 1, 100 do holder[i] = i end\n"
                                "  return 'changed'\n"
                                "end})\n"
                                "print(1)\n";
        bool stillPaused = false;
        runPausingOnce(text, 7, [&] {
            QTreeWidgetItem* holder = rowNamed(panel()->variables(), "holder");
            QVERIFY(holder);
            holder->setExpanded(true);
            stillPaused = debugger()->isPaused();
        });
        QVERIFY(stillPaused);
        const PaneLines lines = editorLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().first.contains("invalid key to 'next'"), lines.first().first.constData());
        QCOMPARE(lines.first().second, int(OutputPane::Red));
        QCOMPARE(lines.last(), blue("1"));
    }

    // The stack ends at the script's first frame: the main chunk of a RUN,
    // the handler of an event call (never the host's C function that made
    // it); C functions the script called stay. The bottom frame, selected,
    // is the one console lines then run in.
    void callStackShowsTheScriptsFrames_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("event"); // called after RUN, as the screen calls it
        QTest::addColumn<int>("breakpoint");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QByteArray>("bottomLocal");
        const QByteArray helper = "function helper()\n  local h = 1\n  return h\nend\n"; // 1-4
        QTest::newRow("RUN: the main chunk")
            << helper + "local m = 9\nhelper()\n" << QByteArray() << 3
            << QStringList{"helper@3", "main chunk@6"} << QByteArray("m");
        QTest::newRow("event call: the handler")
            << helper + "function TimerMain()\n  local tick = 4\n  helper()\nend\n" << QByteArray("TimerMain") << 3
            << QStringList{"helper@3", "function@7"} << QByteArray("tick");
        QTest::newRow("event call: a C function the script called stays")
            << helper + "function TimerMain()\n  local tick = 4\n  pcall(helper)\nend\n" << QByteArray("TimerMain") << 3
            << QStringList{"function@3", "pcall@", "function@7"} << QByteArray("tick");
    }
    void callStackShowsTheScriptsFrames()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, event);
        QFETCH(int, breakpoint);
        QFETCH(QStringList, stack);
        QFETCH(QByteArray, bottomLocal);
        code()->setTextBytes(text.constData());
        if (!event.isEmpty())
            FormMain->RunScript();
        debugger()->toggleBreakpoint(breakpoint - 1);
        QStringList shown;
        auto connection = connect(debugger(), &EditorDebugger::pauseStarted, this, [&] {
            QTimer::singleShot(0, [&] {
                QTreeWidget* view = panel()->callStack();
                for (int i = 0; i < view->topLevelItemCount(); ++i)
                    shown << view->topLevelItem(i)->text(0) + "@" + view->topLevelItem(i)->text(2);
                view->setCurrentItem(view->topLevelItem(view->topLevelItemCount() - 1));
                FormConsole->m_edInput->setText("print(" + QString::fromUtf8(bottomLocal) + ")");
                QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
                debugger()->continueCall();
            });
        });
        if (event.isEmpty()) {
            FormMain->RunScript();
        } else {
            const ScriptOriginScope origin(ScriptOrigin::EditorText);
            CallScriptGlobal(FormConsole->m_pLua, event.constData(), {});
        }
        disconnect(connection);
        debugger()->clearBreakpoints();
        QCOMPARE(shown, stack);
        // The local of the bottom frame, read there.
        QCOMPARE(editorLines().value(editorLines().size() - 1), blue(event.isEmpty() ? "9" : "4"));
    }
};

QTEST_MAIN(TestFrames)
#include "tst_frames.moc"
