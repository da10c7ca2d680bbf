// The console window through real key events on its input line.

#include "AppFixture.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"

#include <QLineEdit>
#include <QMessageBox>

#include <functional>

#include <lua.hpp>

// The tests share one set of windows, made once and destroyed at the end. They compare whole panes
// and count runs in globals, so each relies on init() having reset the script state and output
// before it. A test that hides the console shows it again for the next one.
class TestConsole : public QObject {
    Q_OBJECT

private:
    static QLineEdit* input() { return FormConsole->m_edInput; }

    // Types the line and presses Enter the way a keyboard does.
    static void enterLine(const QString& line, Qt::Key key = Qt::Key_Return,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // setText replaces whatever an earlier step left in the line. keyClick sends both the
        // press and the release, and it is the release that runs the line.
        input()->setText(line);
        QTest::keyClick(input(), key, modifiers);
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormConsole->show();
        // A failure here makes Qt Test skip the test functions, which need a window that is really
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
    }
    void cleanupTestCase() { DestroyForms(); }
    // Qt Test calls this before every data row too, not just once per test function.
    void init() { FormMain->ResetScript(); }

    // Each row gives the lines to type and then the full content expected in both panes. The
    // console shows each line as a black echo before its output; the editor gets the output
    // without the echo.
    void lines_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<PaneLines>("console");
        QTest::addColumn<PaneLines>("editor");

        // Output printed before the error stays. Level 0 keeps Lua from putting the chunk name and
        // line number in front of the message, so the red line is just "e".
        QTest::newRow("echo, prints, then the error")
            << QStringList{"print(1) print(2) error('e', 0)"}
            << PaneLines{black("print(1) print(2) error('e', 0)"), blue("1"), blue("2"), red("e")}
            << PaneLines{blue("1"), blue("2"), red("e")};
        QTest::newRow("assignment is echoed only") << QStringList{"x = 1"} << PaneLines{black("x = 1")} << PaneLines{};
        // Only a truly empty line is skipped: the three spaces of the next row are echoed and run
        // as a chunk that does nothing.
        QTest::newRow("empty line runs nothing") << QStringList{""} << PaneLines{} << PaneLines{};
        QTest::newRow("blank line is echoed and runs") << QStringList{"   "} << PaneLines{black("   ")} << PaneLines{};
        // Each line is a chunk of its own, so the local a is gone by the second line and prints
        // nil, while the global b still holds 2. One print with two arguments fills two pane
        // lines.
        QTest::newRow("globals carry over, locals do not")
            << QStringList{"local a = 1 b = 2", "print(a, b)"}
            << PaneLines{black("local a = 1 b = 2"), black("print(a, b)"), blue("nil"), blue("2")}
            << PaneLines{blue("nil"), blue("2")};
        // A line that does not compile is still echoed first, and its error reaches both panes.
        QTest::newRow("bare expression is a syntax error")
            << QStringList{"1"}
            << PaneLines{black("1"), red("[string \"line\"]:1: unexpected symbol near '1'")}
            << PaneLines{red("[string \"line\"]:1: unexpected symbol near '1'")};
        QTest::newRow("table error names its type")
            << QStringList{"error({})"} << PaneLines{black("error({})"), red("(error object is a table value)")}
            << PaneLines{red("(error object is a table value)")};
        QTest::newRow("korean text passes through")
            << QStringList{"print('안녕')"} << PaneLines{black("print('안녕')"), blue("안녕")} << PaneLines{blue("안녕")};
    }
    void lines()
    {
        QFETCH(QStringList, typed);
        QFETCH(PaneLines, console);
        QFETCH(PaneLines, editor);
        for (const QString& line : typed) {
            enterLine(line);
            // Checked after every line, including those that fail: a line that ran leaves the
            // input empty.
            QVERIFY(input()->text().isEmpty());
        }
        QCOMPARE(consoleLines(), console);
        QCOMPARE(editorLines(), editor);
    }

    void enterKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // The keypad key has its own key code and carries a modifier, so a test for a bare
        // Key_Return would miss it.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("shift+enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::newRow("ctrl+enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
    }
    void enterKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        enterLine("print('ran')", Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The editor pane shows no echo, so a single blue line proves exactly one run.
        QCOMPARE(editorLines(), PaneLines{blue("ran")});
        QVERIFY(input()->text().isEmpty());
    }

    // The keys go straight to the input line, so the check holds wherever Tab may move the focus.
    void otherKeysKeepTheLine()
    {
        input()->setText("print(1)");
        QTest::keyClick(input(), Qt::Key_Left);
        QTest::keyClick(input(), Qt::Key_Tab);
        QCOMPARE(input()->text(), QString("print(1)"));
        QCOMPARE(consoleLines(), PaneLines{});
    }

    void chordsTypeNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("alt+f") << int(Qt::Key_F) << "f" << int(Qt::AltModifier);
        QTest::newRow("alt+shift+x") << int(Qt::Key_X) << "X" << int(Qt::AltModifier | Qt::ShiftModifier);
        QTest::newRow("ctrl+alt+q") << int(Qt::Key_Q) << "q" << int(Qt::ControlModifier | Qt::AltModifier);
        QTest::newRow("ctrl+=") << int(Qt::Key_Equal) << "=" << int(Qt::ControlModifier);
        QTest::newRow("ctrl+-") << int(Qt::Key_Minus) << "-" << int(Qt::ControlModifier);
        QTest::newRow("meta+a") << int(Qt::Key_A) << "a" << int(Qt::MetaModifier);
    }
    void chordsTypeNothing()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        input()->setText("x = 1");
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // This press carries the row's text explicitly, as a chord's key event may, so a line that
        // inserts an event's text without looking at the modifiers fails the check below.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QApplication::sendEvent(input(), &press);
        QCOMPARE(input()->text(), QString("x = 1"));
        // The line still takes plain keys and its own editing chords.
        QTest::keyClick(input(), Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A has selected the whole line, so "y" replaces it. Had that chord been swallowed as
        // well, the text would end up as "x = 1y".
        QTest::keyClicks(input(), "y");
        QCOMPARE(input()->text(), QString("y"));
        // A popup left open by one of the chords would take the key input of the rows that follow.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    void enterPressNeverReachesTheLine()
    {
        input()->setText("abc");
        QTest::keyPress(input(), Qt::Key_Return);
        QCOMPARE(input()->text(), QString("abc"));
        QCOMPARE(consoleLines(), PaneLines{});
        // Completes the stroke, so that no Enter is still held down when the next test starts.
        QTest::keyRelease(input(), Qt::Key_Return);
    }

    // The line counts its own runs in n, so a second run would print 2.
    void heldEnterRunsOnce()
    {
        input()->setText("n = (n or 0) + 1 print(n)");
        // Auto-repeat delivers presses and releases flagged as repeats.
        for (int i = 0; i < 3; ++i) {
            // The first press is a real one and the next two are flagged as repeats, each with a
            // repeat release. None of these five events may run the line; only the unflagged
            // release after the loop does.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", i > 0);
            QApplication::sendEvent(input(), &press);
            if (i > 0) {
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", true);
                QApplication::sendEvent(input(), &release);
            }
        }
        QCOMPARE(consoleLines(), PaneLines{});
        QTest::keyRelease(input(), Qt::Key_Return);
        QCOMPARE(editorLines(), PaneLines{blue("1")});
    }

    // A release of Enter whose press went elsewhere is no key stroke of the
    // line: the OK of a box closed by the press, a press before the focus
    // left the line.
    void releaseWithoutItsPressRunsNothing_data()
    {
        QTest::addColumn<bool>("focusLeft");
        QTest::newRow("release alone") << false;
        QTest::newRow("press, focus out, release") << true;
    }
    void releaseWithoutItsPressRunsNothing()
    {
        QFETCH(bool, focusLeft);
        input()->setText("print('ran')");
        if (focusLeft) {
            QTest::keyPress(input(), Qt::Key_Return);
            // The event is sent by hand, so the line sees the loss of focus without any other
            // window having to take it.
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(input(), &out);
        }
        QTest::keyRelease(input(), Qt::Key_Return);
        QCOMPARE(consoleLines(), PaneLines{});
        QCOMPARE(input()->text(), QString("print('ran')"));
        // The next whole stroke runs the line.
        QTest::keyClick(input(), Qt::Key_Return);
        // Shows that ignoring the stray release did not leave the line deaf to Enter.
        QCOMPARE(editorLines(), PaneLines{blue("ran")});
    }

    // The line fails in a screen function, whose error box keeps the line;
    // Enter closes the box on its press, and its release reaches the line.
    void enterOnTheErrorBoxRunsTheLineOnce()
    {
        // ImageOut must be known to the Lua state; otherwise the line would fail on calling nil
        // and not in a screen function.
        RegisterScreenApi(FormConsole->m_pLua);
        // n is raised before ImageOut fails, so it counts failed runs too.
        const QString line = QStringLiteral("n = (n or 0) + 1 ImageOut(0, 0, 'missing.bmp')");
        int boxes = 0;
        const std::function<void(QWidget*)> closeWithEnter = [&boxes](QWidget* modal) {
            ++boxes;
            // Only the press is sent to the box; the matching release goes to the input line
            // further down.
            QTest::keyPress(modal, Qt::Key_Return);
        };
        // Must be set up before the key click: the box runs its own event loop inside that click,
        // which does not return until the box is closed.
        answerNextModalOf<QMessageBox>(closeWithEnter);
        input()->setText(line);
        QTest::keyClick(input(), Qt::Key_Return);
        QCOMPARE(boxes, 1);
        // Should the release run the line again, this closes the second box, so the test fails on
        // the count and does not hang.
        answerNextModalOf<QMessageBox>(closeWithEnter, QDeadlineTimer(300));
        QTest::keyRelease(input(), Qt::Key_Return);
        // Outlasts the 300 ms deadline above, so the waiting answer has given up before a later
        // test opens a box.
        QTest::qWait(400);
        QCOMPARE(boxes, 1);
        // The error went to the box, so the pane holds the echo alone.
        QCOMPARE(consoleLines(), PaneLines{black(line.toUtf8())});
        lua_getglobal(FormConsole->m_pLua, "n");
        QCOMPARE(lua_tonumber(FormConsole->m_pLua, -1), 1.0);
        lua_pop(FormConsole->m_pLua, 1);
    }

    // Centred like the game's window, the console is topmost beside it
    // while it is shown, and an ordinary window once it is gone.
    void aboveTheShownGame()
    {
        // The button toggles, so the console has to be hidden for the click to open it, with the
        // game already on screen.
        FormConsole->hide();
        FormScreen->ShowScreen();
        FormMain->SpeedButton5->click();
        QVERIFY(FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The window system activates a window some time after it is shown, so this polls. The
        // cast gives both sides the same type, as the comparison needs.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(FormConsole));
        FormScreen->hide();
        QVERIFY(!FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Two clicks toggle the console once round, so it is opened anew with the game hidden and
        // must not become topmost again.
        FormMain->SpeedButton5->click();
        FormMain->SpeedButton5->click();
        QVERIFY(!FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void consoleAndEditorShareTheState()
    {
        FormMain->m_reCode->setText("counter = 1");
        FormMain->RunScript();
        enterLine("print(counter)");
        // The assignment prints nothing, so the only line is the value that the console read from
        // the editor's global.
        QCOMPARE(editorLines(), PaneLines{blue("1")});
    }

    void consoleButtonTogglesTheWindow()
    {
        FormConsole->hide();
        FormMain->SpeedButton5->click();
        QVERIFY(FormConsole->isVisible());
        FormMain->SpeedButton5->click();
        QVERIFY(!FormConsole->isVisible());
        // Later tests expect the console to be on screen.
        FormConsole->show();
    }

    void closeBoxOnlyHides()
    {
        enterLine("kept = true");
        input()->setText("half typed");
        // The window must outlive its close: the same object is shown again below with its
        // half-typed text and its output intact.
        FormConsole->close();
        QVERIFY(!FormConsole->isVisible());
        FormConsole->show();
        QCOMPARE(input()->text(), QString("half typed"));
        QCOMPARE(consoleLines(), PaneLines{black("kept = true")});
    }
};

// Creates the application object and runs the private slots in the order they are declared,
// feeding each test the rows of its _data slot.
QTEST_MAIN(TestConsole)
#include "tst_console.moc"
