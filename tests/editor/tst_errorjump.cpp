// From a red line to the editor line it names: the origin each error keeps,
// the rules for each origin, the jump by double click and by Enter, the
// reason shown when there is none, and the marker of RUN's error line.

#include "EditorFixture.h"
#include "editor/ErrorJump.h"
#include "host/ScriptOutput.h"
#include "screen/FormScreen.h"
#include "screen/ScreenTimer.h"
#include "shared/ErrorLines.h"

#include <QStatusBar>
#include <QTemporaryDir>

namespace {
const QByteArray kGame = "function main()\n"
                         "  print('main')\n"
                         "end\n"
                         "function MouseLeftDown(x, y)\n"
                         "  error('clicked')\n"
                         "end\n";
// Must match the status bar text to the letter, since expectNoJump compares whole strings.
const QString kNotOpen = "The error is in main.lua, which is not open here.";
const QString kConsole = "The error is in a console line, not in the editor's text.";
} // namespace

// Drives the real forms through their handlers and key events, then reads the result back from
// Scintilla, the panes and the status bar. The forms are shared by all tests of the class, so each
// test relies on init() for an empty script state and a caret at position 0.
class TestErrorJump : public QObject {
    Q_OBJECT

private:
    // These accessors read the form's member at every call instead of keeping a pointer, because
    // the forms exist only between initTestCase and cleanupTestCase.
    static CodeEditor* code() { return FormMain->m_reCode; }
    static ErrorJump* jump() { return FormMain->m_pErrorJump; }
    static OutputPane* pane() { return FormMain->m_reOutput; }
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }
    // currentMessage() gives only the temporary message of the status bar and is empty when none
    // is shown, so an empty string here means that no refusal is on display.
    static QString reason() { return FormMain->StatusBar1->currentMessage(); }

    // The error of a failing text is numbered from the first line of text, as the whole editor
    // content is what runs. Text set this way belongs to no file on disk.
    static void run(const QByteArray& text)
    {
        code()->setTextBytes(text.constData());
        FormMain->RunScript();
    }
    static void consoleLine(const QString& line)
    {
        FormConsole->m_edInput->setText(line);
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
    }
    // The first red line of the editor's pane that names a line, else its
    // last red line.
    static int errorLine()
    {
        int last = -1;
        for (int line = 0; line < pane()->paneLineCount(); ++line) {
            if (pane()->lineStyle(line) != OutputPane::Red)
                continue;
            if (ErrorLineNumber(pane()->lineBytes(line)))
                return line;
            last = line;
        }
        return last;
    }
    // Anchor and caret are kept apart, not as start and end, because the direction counts: a jump
    // leaves the caret before the anchor.
    struct Selection {
        long anchor;
        long caret;
    };
    static Selection selection()
    {
        return {sci(QsciScintillaBase::SCI_GETANCHOR), sci(QsciScintillaBase::SCI_GETCURRENTPOS)};
    }
    // What a jump to line (from 1) selects: its text without the line break,
    // the caret at its start.
    static Selection lineSelection(long line)
    {
        return {sci(QsciScintillaBase::SCI_GETLINEENDPOSITION, line - 1),
                sci(QsciScintillaBase::SCI_POSITIONFROMLINE, line - 1)};
    }
    // Also requires that no refusal is left in the status bar. A failed check returns from this
    // helper only; the calling test goes on.
    static void expectJumpTo(long line)
    {
        const Selection got = selection();
        const Selection want = lineSelection(line);
        QCOMPARE(got.anchor, want.anchor);
        QCOMPARE(got.caret, want.caret);
        QVERIFY(reason().isEmpty());
        QCOMPARE(statusText().section(QLatin1Char(' '), 0, 1), QString("Line %1").arg(line - 1));
    }
    // A refused jump is recognised by the caret still being at 0, so this works only if the caret
    // was there before. Steps that open a file or type must put it back first.
    static void expectNoJump(const QString& why)
    {
        QCOMPARE(selection().anchor, 0L);
        QCOMPARE(selection().caret, 0L);
        QCOMPARE(reason(), why);
    }

    // Writes into the temporary folder that init() made the current directory. Truncate replaces
    // an earlier main.lua instead of leaving its tail behind.
    void writeGame(const QByteArray& text)
    {
        QFile file(m_folder->filePath("main.lua"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // The name is queued with chooseFile before Open1Click, which then takes it as the chosen
    // file. The caret goes to 0 afterwards because expectNoJump measures from there.
    void openInEditor(const QString& name)
    {
        chooseFile(m_folder->filePath(name));
        FormMain->Open1Click();
        QCOMPARE(FormMain->m_sFileName, m_folder->filePath(name));
        sci(QsciScintillaBase::SCI_GOTOPOS, 0);
    }

    // Absolute path of the directory the test program started in, restored after each test.
    QString m_startFolder;
    // Replaced in init(), which deletes the folder of the test before together with its files.
    std::unique_ptr<QTemporaryDir> m_folder;

private slots:
    void initTestCase()
    {
        m_startFolder = QDir::currentPath();
        QVERIFY(showEditorWindow());
    }
    void cleanupTestCase() { DestroyForms(); }
    // Gives each test a fresh folder, an empty script state and an untitled text. The screen timer
    // is stopped so that no tick can run script code between a test's steps, and the status
    // message is cleared so that a reason found later comes from this test.
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        FormScreen->Timer1->setEnabled(false);
        FormMain->ResetScript();
        code()->setModified(false);
        FormMain->NewScript();
        FormMain->StatusBar1->clearMessage();
    }
    // Leaving the temporary folder comes before its removal, which happens at the next init();
    // some systems refuse to delete a directory that is still current.
    void cleanup()
    {
        FormScreen->hide();
        QDir::setCurrent(m_startFolder);
    }

    // The prefix counts only at the very start of the message, only for the chunk named "line",
    // and only with digits closed by a colon. Zero and a number too large to hold count as no
    // line.
    void lineNumberOfTheMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<long>("line");
        QTest::newRow("syntax") << QByteArray("[string \"line\"]:1: unexpected symbol near '='") << 1L;
        QTest::newRow("run time") << QByteArray("[string \"line\"]:12: boom") << 12L;
        QTest::newRow("no prefix") << QByteArray("attempt to call a nil value") << 0L;
        QTest::newRow("other chunk") << QByteArray("[string \"other\"]:3: x") << 0L;
        QTest::newRow("no number") << QByteArray("[string \"line\"]:: x") << 0L;
        QTest::newRow("no colon") << QByteArray("[string \"line\"]:7") << 0L;
        QTest::newRow("line 0") << QByteArray("[string \"line\"]:0: x") << 0L;
        QTest::newRow("too long") << QByteArray("[string \"line\"]:99999999999999999999: x") << 0L;
        QTest::newRow("later in the text") << QByteArray("x [string \"line\"]:3: y") << 0L;
    }
    void lineNumberOfTheMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(long, line);
        // Lines start at 1, so 0 can stand for "no number" in the table.
        QCOMPARE(ErrorLineNumber(message).value_or(0), line);
    }

    // Each origin's rule, with the origin taken from where the call came from.
    void jumpsOnlyToTheEditorsText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<long>("line"); // 0: no jump
        QTest::addColumn<QString>("reason");
        QTest::newRow("run, syntax error") << "run syntax" << 3L << QString();
        QTest::newRow("run, run-time error") << "run error" << 2L << QString();
        QTest::newRow("console line") << "console" << 0L << kConsole;
        QTest::newRow("game, main.lua open") << "game open" << 8L << QString();
        QTest::newRow("game, main.lua open, changed") << "game changed" << 0L
                                                     << "The error is in main.lua as saved; the text here has "
                                                        "changed since.";
        QTest::newRow("game, other file open") << "game other" << 0L << kNotOpen;
        QTest::newRow("game, untitled") << "game untitled" << 0L << kNotOpen;
        QTest::newRow("game, syntax error") << "game syntax" << 2L << QString();
        QTest::newRow("event, main.lua open") << "event open" << 5L << QString();
        QTest::newRow("event, other file open") << "event other" << 0L << kNotOpen;
        QTest::newRow("past the end") << "past end" << 0L
                                      << "The error names line 3, which the text here does not have.";
        QTest::newRow("no line named") << "no line" << 0L << "The error names no line.";
    }
    void jumpsOnlyToTheEditorsText()
    {
        QFETCH(QString, how);
        QFETCH(long, line);
        QFETCH(QString, reason);
        // Runs the game with a chosen file in the editor; an empty name leaves the text untitled.
        // other.lua is a byte-for-byte copy of main.lua, so a refusal for it can rest only on
        // which file is open, not on differing text. The file is opened before the game starts, so
        // the two agree when the error is raised.
        const auto game = [&](const QByteArray& text, const QString& open) {
            writeGame(text);
            QFile::copy(m_folder->filePath("main.lua"), m_folder->filePath("other.lua"));
            if (!open.isEmpty())
                openInEditor(open);
            FormMain->SpeedButton7Click();
        };
        if (how == "run syntax")
            run("x = 1\ny = 2\nz =");
        else if (how == "run error")
            run("local t = {}\nerror('boom')\nprint(3)");
        else if (how == "console") {
            code()->setTextBytes("a\nb\n");
            consoleLine("error('here')");
        } else if (how == "game open")
            game(kGame + "main()\nerror('top')\n", "main.lua");
        else if (how == "game changed") {
            game(kGame + "error('top')\n", "main.lua");
            // Typed after the error was raised, so the text now differs from the saved file.
            // Typing moves the caret, which is why it is sent back to 0.
            typeIntoEditor("--");
            sci(QsciScintillaBase::SCI_GOTOPOS, 0);
        } else if (how == "game other")
            game(kGame + "error('top')\n", "other.lua");
        else if (how == "game untitled")
            game(kGame + "error('top')\n", QString());
        else if (how == "game syntax")
            game("x = 1\ny =", "main.lua");
        else if (how == "event open" || how == "event other") {
            game(kGame, how == "event open" ? "main.lua" : "other.lua");
            FormScreen->FormMouseDown(Qt::LeftButton, QPoint(3, 4));
        } else if (how == "past end") {
            consoleLine("function f() end");
            run("\n\nerror('x')");
            code()->setTextBytes("one line");
        } else if (how == "no line")
            run("error({})");
        // The pane shows the message as it always has.
        const int red = errorLine();
        QVERIFY(red >= 0);
        // The same message must stand in red in the console too. The local variable hides the
        // fixture's function of that name, so the call needs the leading ::.
        QVERIFY(consoleLines().contains(::red(pane()->lineBytes(red))));

        const bool jumped = jump()->jumpFrom(pane(), red);
        QCOMPARE(jumped, line > 0);
        if (jumped)
            expectJumpTo(line);
        else
            expectNoJump(reason);
    }

    void enterOnTheLineJumpsAndOtherLinesDoNothing()
    {
        run("print('[string \"line\"]:1: not an error')\nprint('a\\nb')\nlocal x = nil + 1");
        const PaneLines lines = editorLines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(3).second, int(OutputPane::Red));
        pane()->setFocus();
        // A blue line that looks like an error is no error.
        pane()->setCursorPosition(0, 0);
        QTest::keyClick(pane(), Qt::Key_Return);
        QCOMPARE(selection().caret, 0L);
        QVERIFY(reason().isEmpty());
        QVERIFY(!jump()->jumpFrom(pane(), 1));
        pane()->setCursorPosition(3, 2);
        QTest::keyClick(pane(), Qt::Key_Return);
        expectJumpTo(3);
        QTRY_VERIFY(code()->hasFocus());
    }

    // No mouse: F6 goes to the pane, the arrows to the line, Enter jumps,
    // and F6 comes back.
    void theKeysAloneReachTheLine()
    {
        run("x = 1\nerror('two')");
        FormMain->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), FormMain);
        code()->setFocus();
        QTRY_VERIFY(code()->hasFocus());
        QTest::keyClick(code(), Qt::Key_F6);
        QTRY_VERIFY(pane()->hasFocus());
        // Ctrl+End reaches the error because it is the last line of the pane.
        QTest::keyClick(pane(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(pane(), Qt::Key_Return);
        QTRY_VERIFY(code()->hasFocus());
        expectJumpTo(2);
        QTest::keyClick(code(), Qt::Key_F6);
        QTRY_VERIFY(pane()->hasFocus());
        QTest::keyClick(pane(), Qt::Key_F6);
        QTRY_VERIFY(code()->hasFocus());
        // None of the keys pressed so far may have been typed into the script.
        QCOMPARE(editorBytes(), QByteArray("x = 1\nerror('two')"));

        FormConsole->show();
        FormConsole->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), FormConsole);
        FormConsole->m_edInput->setFocus();
        QTRY_VERIFY(FormConsole->m_edInput->hasFocus());
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_F6);
        QTRY_VERIFY(FormConsole->m_reOutput->hasFocus());
        QTest::keyClick(FormConsole->m_reOutput, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(FormConsole->m_reOutput, Qt::Key_Return);
        expectJumpTo(2);
        FormConsole->hide();
    }

    void theConsolePaneLeadsThereToo()
    {
        run("\nerror('two')");
        OutputPane* console = FormConsole->m_reOutput;
        QVERIFY(jump()->jumpFrom(console, console->paneLineCount() - 1));
        expectJumpTo(2);
    }

    void multiLineErrorJumpsFromItsFirstLine()
    {
        // The Lua escape splits one message over two pane lines, and only the first carries the
        // line prefix. The refusal is tried first, so the jump after it must also clear the reason
        // from the status bar.
        run("error('first\\nsecond')");
        const int count = pane()->paneLineCount();
        QCOMPARE(pane()->lineBytes(count - 1), QByteArray("second"));
        QVERIFY(!jump()->jumpFrom(pane(), count - 1));
        QVERIFY(jump()->jumpFrom(pane(), count - 2));
        expectJumpTo(1);
    }

    void aClearedPaneForgetsItsOrigins()
    {
        run("error('x')");
        QVERIFY(ErrorLineOrigin(pane(), 0));
        FormMain->ResetScript();
        // A printed line where the red one was is no error.
        SendScriptOutput(OUTPUT_PRINT, "[string \"line\"]:1: x");
        // An empty optional means the line is no error, while ScriptOrigin::None means an error
        // that came from outside the editor's text. The two must stay distinct, as only the second
        // gives a reason to show.
        QVERIFY(!ErrorLineOrigin(pane(), 0));
        // An error sent by no script call names no origin in the editor.
        SendScriptOutput(OUTPUT_ERROR, "[string \"line\"]:1: y");
        QCOMPARE(ErrorLineOrigin(pane(), 1), std::optional<ScriptOrigin>(ScriptOrigin::None));
        QVERIFY(!jump()->jumpFrom(pane(), 1));
        QCOMPARE(reason(), QString("The error did not come from the editor's text."));
    }

    void markerOfRunsErrorLine_data()
    {
        QTest::addColumn<QString>("until");
        QTest::newRow("next run") << "run";
        QTest::newRow("reset") << "reset";
        QTest::newRow("new") << "new";
        QTest::newRow("open") << "open";
    }
    void markerOfRunsErrorLine()
    {
        QFETCH(QString, until);
        run("a = 1\nb = 2\nerror('three')\n");
        QCOMPARE(jump()->markedLine(), 2L);
        // Errors of other origins mark nothing.
        consoleLine("error('console')");
        FormScreen->FormMouseMove(QPoint(1, 1));
        QCOMPARE(jump()->markedLine(), 2L);
        QCOMPARE(sci(QsciScintillaBase::SCI_MARKERNEXT, 3, -1), -1L);
        if (until == "run")
            FormMain->RunScript();
        else if (until == "reset")
            FormMain->SpeedButton6Click();
        else if (until == "new")
            FormMain->New1Click();
        else {
            QVERIFY(writeFile(m_folder->filePath("a.lua"), "x = 1\r\n"));
            openInEditor("a.lua");
        }
        if (until == "run")
            QCOMPARE(jump()->markedLine(), 2L); // the same text fails again
        else
            QCOMPARE(jump()->markedLine(), -1L);
        if (until == "run") {
            code()->setTextBytes("x = 1\n");
            // setTextBytes stands for Open; run a good text over a kept mark.
            run("x = 1\nerror('two')");
            QCOMPARE(jump()->markedLine(), 1L);
            FormMain->RunScript();
            QCOMPARE(jump()->markedLine(), 1L);
            // The text is replaced straight through Scintilla, not through setTextBytes, so
            // removing the old mark is left to the RunScript that follows.
            code()->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, "ok = 1\nok = 2\n");
            FormMain->RunScript();
            QCOMPARE(jump()->markedLine(), -1L);
        }
    }
};

// The Q_OBJECT class is defined in this .cpp and not in a header, so the moc file has to be
// included after it for its meta-object code to be built.
QTEST_MAIN(TestErrorJump)
#include "tst_errorjump.moc"
