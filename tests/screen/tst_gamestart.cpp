// Game Start from temporary folders: the editor's button resets the state,
// runs ./main.lua as saved on disk and then calls its main.

#include "ScreenFixture.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Screen;

namespace {

// The red line left in the output when a called name holds nil. The tests expect it for a missing
// main after Game Start and for a missing TimerMain on a timer tick.
const QByteArray NilCall = "attempt to call a nil value";

} // namespace

// The forms are made once and shared by all tests, so what a test changes on them lasts until init
// or the test itself puts it back. The folder is new for each test and each data row.
class TestGameStart : public QObject {
    Q_OBJECT

private:
    // Game Start in a folder holding the given main.lua (none when null).
    void startIn(const QByteArray& mainLua)
    {
        // Null and empty differ: QByteArray() writes nothing and leaves the folder as the test
        // prepared it, while QByteArray("") writes a main.lua of zero bytes. The file object ends
        // with this block, so the text is flushed and closed before the click. A failed check
        // returns from this helper only; the calling test goes on.
        if (!mainLua.isNull()) {
            QFile file(m_folder->filePath(QStringLiteral("main.lua")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(mainLua), mainLua.size());
        }
        FormMain->SpeedButton7Click();
    }
    static bool screenFunctionsExist()
    {
        // TextOut stands for the whole set. A nil global is no C function, so the answer is false
        // after a reset. The pop keeps the stack balanced for the check of lua_gettop in
        // gameScripts.
        lua_getglobal(L(), "TextOut");                // [TextOut]
        const bool exists = lua_iscfunction(L(), -1);
        lua_pop(L(), 1);                              // []
        return exists;
    }

    QString m_oldDirectory;
    std::unique_ptr<QTemporaryDir> m_folder;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }
    void init()
    {
        // A timer still running from the previous test could tick into this one, and a screen
        // still open would hide whether the button opened it.
        FormScreen->Timer1->setEnabled(false);
        FormScreen->hide();
        resetDrawing(FormScreen->Canvas());
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        // The button looks for main.lua in the current directory, and the tests that make a FIFO
        // or a folder use the bare name too.
        QVERIFY(QDir::setCurrent(m_folder->path()));
        FormMain->ResetScript();
    }
    void cleanup()
    {
        FormScreen->Timer1->setEnabled(false);
        // The folder is left before it is deleted, so the process never stands in a directory that
        // is gone.
        QDir::setCurrent(m_oldDirectory);
        m_folder.reset();
    }

    void gameScripts_data()
    {
        QTest::addColumn<QByteArray>("mainLua");
        QTest::addColumn<PaneLines>("lines");

        QTest::newRow("main runs once, after the top level")
            << QByteArray("print('top') function main() print('main') end print('after')")
            << PaneLines{blue("top"), blue("after"), blue("main")};
        QTest::newRow("screen functions exist at the top level")
            << QByteArray("TextOut(10, 10, 'hi') FillBoxOut(0, 0, 5, 5) function main() print('main') end")
            << PaneLines{blue("main")};
        // The chunk does not compile, so even the main on its first line is never defined, and
        // calling it adds the second red line.
        QTest::newRow("syntax error, then main is missing")
            << QByteArray("function main() end\nx =")
            << PaneLines{red("[string \"line\"]:2: unexpected symbol near '<eof>'"), red(NilCall)};
        QTest::newRow("main is still called after a failing chunk")
            << QByteArray("function main() print('main') end\nerror('boom')")
            << PaneLines{red("[string \"line\"]:2: boom"), blue("main")};
        QTest::newRow("empty file: only main is missing") << QByteArray("") << PaneLines{red(NilCall)};
        QTest::newRow("main that fails") << QByteArray("function main() error('in main', 0) end")
                                         << PaneLines{red("in main")};
        // The byte 0x1A is Ctrl-Z; the escape ends before the p, which is no hexadecimal digit. A
        // line 'never' would show that reading went past it.
        QTest::newRow("read as a text file: CR dropped, Ctrl-Z ends it")
            << QByteArray("print('a')\r\nfunction main() print('main') end\r\n\x1aprint('never')")
            << PaneLines{blue("a"), blue("main")};
        // Prints nil only because the leftover set to 1 by gameScripts is lost in the reset before
        // the file runs.
        QTest::newRow("the state is fresh") << QByteArray("print(leftover) function main() end") << PaneLines{blue("nil")};
    }
    void gameScripts()
    {
        QFETCH(QByteArray, mainLua);
        QFETCH(PaneLines, lines);
        QCOMPARE(run("leftover = 1"), CallOutcome::Ok);
        startIn(mainLua);
        QCOMPARE(outputLines(), lines);
        // Holds for the failing rows too: a script error does not keep the screen from opening.
        QVERIFY(FormScreen->isVisible());
        QVERIFY(screenFunctionsExist());
        QCOMPARE(lua_gettop(L()), 0);
    }

    void topLevelDrawingReachesTheCanvas()
    {
        startIn("SetPixelColor('0x0000FF') FillBoxOut(0, 0, 5, 5) function main() PixelOut(9, 9) end");
        // The text gives red, green, blue, while ColorRef keeps blue in its high byte, so
        // '0x0000FF' is read back as 0xFF0000. A box from 0 to 5 fills pixels 0 to 4, which makes
        // (4, 4) its last corner.
        QCOMPARE(pixelAt(4, 4), ColorRef(0xFF0000));
        // main sets no colour itself, so this pixel shows that the colour chosen by the chunk
        // still holds when main runs.
        QCOMPARE(pixelAt(9, 9), ColorRef(0xFF0000));
    }

    void missingFile()
    {
        // Created before the click, so that it is in place when the box comes up.
        MessageBoxWatch watch;
        QCOMPARE(run("leftover = 1"), CallOutcome::Ok);
        startIn(QByteArray());
        QCOMPARE(watch.texts(), QStringList{QStringLiteral("main.lua\n\n File not found.")});
        QVERIFY(!FormScreen->isVisible());
        QVERIFY(!screenFunctionsExist());
        // The reset made by the button has happened all the same.
        QCOMPARE(run("print(leftover)"), CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{blue("nil")});
    }

    // A FIFO named main.lua fails at once, as a missing file does.
    void specialMainLuaFailsAsMissing_data()
    {
        QTest::addColumn<QString>("kind");
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain
        // open would hang the test.
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("directory") << "dir";
    }
    void specialMainLuaFailsAsMissing()
    {
        QFETCH(QString, kind);
        if (kind == "fifo")
            QCOMPARE(mkfifo("main.lua", 0644), 0);
        else
            QVERIFY(QDir().mkdir("main.lua"));
        MessageBoxWatch watch;
        // A null text keeps startIn from opening the entry just made for writing.
        startIn(QByteArray());
        QCOMPARE(watch.texts(), QStringList{QStringLiteral("main.lua\n\n File not found.")});
        QVERIFY(!FormScreen->isVisible());
    }

    void missingFileLeavesAnOpenScreenAndItsTimer()
    {
        startIn("function main() SetTimerInterval(20) TimerStart() end function TimerMain() end");
        QVERIFY(FormScreen->isVisible());
        // The first game has left its timer running; without the file the second click can only
        // fail.
        QVERIFY(QFile::remove(QStringLiteral("main.lua")));
        MessageBoxWatch watch;
        FormMain->SpeedButton7Click();
        QCOMPARE(watch.boxes.size(), 1);
        QVERIFY(FormScreen->isVisible());
        QVERIFY(FormScreen->Timer1->enabled());
        QCOMPARE(FormScreen->Timer1->interval(), 20u);
        // Its ticks now find no TimerMain in the fresh state.
        QTRY_VERIFY(outputLines().contains(red(NilCall)));
    }

    void platformFailures_data()
    {
        QTest::addColumn<QByteArray>("mainLua");
        QTest::addColumn<QString>("message");
        QTest::newRow("in the chunk: main is not called")
            << QByteArray("function main() print('main') end SetPixelColor('0xZZ0000')")
            << QStringLiteral("'0x000000ZZ' is not a valid integer value.");
        // Had pcall held the failure, the chunk would have ended normally and main would have
        // printed.
        QTest::newRow("in the chunk, through its pcall")
            << QByteArray("function main() print('main') end pcall(ImageOut, 0, 0, 'nope.bmp')")
            << QStringLiteral("Cannot open file \"nope.bmp\". No such file or directory.");
        QTest::newRow("in main") << QByteArray("function main() ImageOut(0, 0, 'nope.bmp') print('after') end")
                                 << QStringLiteral("Cannot open file \"nope.bmp\". No such file or directory.");
    }
    void platformFailures()
    {
        QFETCH(QByteArray, mainLua);
        QFETCH(QString, message);
        // The empty WindowUpdate put before each script gives that repaint a function to call, so
        // the output stays empty.
        MessageBoxWatch watch;
        // The error box lets the screen's first repaint through.
        startIn("function WindowUpdate() end " + mainLua);
        QCOMPARE(watch.texts(), QStringList{message});
        QCOMPARE(outputLines(), PaneLines{});
        QCOMPARE(run("print('usable')"), CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{blue("usable")});
    }

    void savedFileRunsNotTheEditorText()
    {
        // Editor and file hold different texts, so the printed word tells which of them ran.
        FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_SETTEXT, "function main() print('editor') end");
        startIn("function main() print('file') end");
        QCOMPARE(outputLines(), PaneLines{blue("file")});
    }

    // The game runs the file as saved; when the editor shows that file with
    // changes, the status bar says so, and nothing asks or saves.
    void noteWhenTheEditorHoldsTheChangedGame_data()
    {
        QTest::addColumn<QString>("editorFile");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("noted");
        QTest::newRow("main.lua changed") << "main.lua" << true << true;
        // Names the same file only once the path is resolved, so comparing the plain texts would
        // miss it. The test creates sub for this row.
        QTest::newRow("main.lua by another path") << "sub/../main.lua" << true << true;
        QTest::newRow("main.lua saved") << "main.lua" << false << false;
        QTest::newRow("another file changed") << "other.lua" << true << false;
        QTest::newRow("main.lua of another folder") << "sub/main.lua" << true << false;
        QTest::newRow("untitled") << "" << true << false;
    }
    void noteWhenTheEditorHoldsTheChangedGame()
    {
        QFETCH(QString, editorFile);
        QFETCH(bool, modified);
        QFETCH(bool, noted);
        const QByteArray saved = "function main() print('saved') end";
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("sub")));
        // Only the existence of these files matters, so they stay empty.
        for (const char* name : {"sub/main.lua", "other.lua"}) {
            QFile file(m_folder->filePath(QString::fromUtf8(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A note from an earlier row would otherwise pass for one made by this click.
        FormMain->statusBar()->clearMessage();
        FormMain->m_sFileName = editorFile.isEmpty() ? QString() : m_folder->filePath(editorFile);
        FormMain->m_reCode->setText(QStringLiteral("function main() print('edited') end"));
        FormMain->m_reCode->setModified(modified);
        startIn(saved);
        QCOMPARE(outputLines(), PaneLines{blue("saved")});
        QCOMPARE(FormMain->statusBar()->currentMessage(),
                 noted ? QStringLiteral("Game Start runs the saved main.lua; the text here has unsaved changes.")
                       : QString());
        QFile file(QStringLiteral("main.lua"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file still holds what startIn wrote, and the editor keeps its modified flag, so the
        // start has saved nothing.
        QCOMPARE(file.readAll(), saved);
        QCOMPARE(FormMain->m_reCode->isModified(), modified);
        // The editor is shared, so later tests must not find a file name or a change there.
        FormMain->m_sFileName.clear();
        FormMain->m_reCode->setModified(false);
    }

    void drawingStateAndTimerCarryOver()
    {
        startIn("function main() SetPixelColor('0x0000FF') SetFontStyle('fsBold') SetCaption('first')"
                " SetTimerInterval(15) TimerStart() end function TimerMain() end");
        QFile::remove(QStringLiteral("main.lua"));
        startIn("function main() print('second') end function TimerMain() print('second tick') end");
        // The second script sets none of these, so each value must come from the first: the Lua
        // state is replaced, the form and its canvas are not.
        QCOMPARE(FormScreen->Canvas().pixelColor(), ColorRef(0xFF0000));
        QVERIFY(FormScreen->Canvas().font().bold());
        QCOMPARE(FormScreen->windowTitle(), QStringLiteral("first"));
        QCOMPARE(FormScreen->Timer1->interval(), 15u);
        QVERIFY(FormScreen->Timer1->enabled());
        // The timer was never started again; its ticks now reach the TimerMain of the new state.
        QTRY_VERIFY(outputLines().contains(blue("second tick")));
        // Puts back the caption and font style, which would otherwise outlive this test on the
        // shared form.
        FormScreen->SetCaption("Screen");
        FormScreen->Canvas().clearFontStyle();
    }

    void screenFunctionsStayForTheConsoleUntilReset()
    {
        startIn("function main() end");
        // The line is typed into the console and sent with Return, so it runs in the state the
        // game left behind.
        FormConsole->m_edInput->setText(QStringLiteral("SetPixelColor('0x00FF00') PixelOut(3, 3)"));
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QCOMPARE(pixelAt(3, 3), Colors::Green);
        // This button resets without starting a game, and the screen functions go with the old
        // state.
        FormMain->SpeedButton6Click();
        QCOMPARE(run("PixelOut(3, 3)"), CallOutcome::Failed);
        QCOMPARE(outputLines(), PaneLines{red("[string \"line\"]:1: attempt to call global 'PixelOut' (a nil value)")});
    }
};

QTEST_MAIN(TestGameStart)
#include "tst_gamestart.moc"
