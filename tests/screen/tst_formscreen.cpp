// The screen window with real events on the offscreen platform: mouse
// presses, releases and moves, repaints, and the game timer, each calling
// its script global.

#include "ScreenFixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

using namespace Screen;

namespace {

// Logs every event function it gets, with its arguments.
const QByteArray EventLogger = R"(
for _, name in ipairs{'MouseLeftDown', 'MouseMiddleDown', 'MouseRightDown',
                      'MouseLeftUp', 'MouseMiddleUp', 'MouseRightUp', 'MouseMove'} do
  _G[name] = function(x, y, extra)
    print(name .. ' ' .. x .. ' ' .. y .. (extra and ' extra' or ''))
  end
end
function WindowUpdate(...) print('WindowUpdate' .. select('#', ...)) end
function TimerMain(...) print('TimerMain' .. select('#', ...)) end
)";

// Any letter other than L and M counts as the right button.
Qt::MouseButton buttonOf(const QByteArray& letter)
{
    return letter == "L" ? Qt::LeftButton : letter == "M" ? Qt::MiddleButton : Qt::RightButton;
}

// Scripted gestures, played through the window system's mouse.
class Mouse : public WindowMouse {
public:
    // Plays "press L x y; move x y; release L x y; dclick L x y".
    void play(const QByteArray& actions)
    {
        // The steps are separated by semicolons, and simplified() drops the space left after each
        // one, so the first word is the action itself.
        for (const QByteArray& action : actions.split(';')) {
            const QList<QByteArray> word = action.simplified().split(' ');
            // The position is read from the end of the step, because "move 5 6" has three words
            // and "press L 5 6" has four.
            const QPoint at(word.at(word.size() - 2).toInt(), word.last().toInt());
            if (word[0] == "press") {
                send(QEvent::MouseButtonPress, buttonOf(word[1]), at);
            } else if (word[0] == "release") {
                send(QEvent::MouseButtonRelease, buttonOf(word[1]), at);
                // Moves the event clock on, so that a press following at the same place is a new
                // click and not the second half of a double click.
                pause();
            } else if (word[0] == "dclick") {
                // There is no pause between the two clicks. Their timestamps lie a few
                // milliseconds apart, which makes Qt deliver the second press as a double click.
                send(QEvent::MouseButtonPress, buttonOf(word[1]), at);
                send(QEvent::MouseButtonRelease, buttonOf(word[1]), at);
                send(QEvent::MouseButtonPress, buttonOf(word[1]), at);
                send(QEvent::MouseButtonRelease, buttonOf(word[1]), at);
                pause();
            } else if (word[0] == "move") {
                // The buttons still held go along with the move, so a move between press and
                // release is a drag. A new Mouse starts with none held, so a script should release
                // what it presses.
                send(QEvent::MouseMove, Qt::NoButton, at);
            }
        }
    }
};

// The red line expected when an event finds its global missing.
const QByteArray NilCall = "attempt to call a nil value";

// What the window shows, as the platform got it from the last paint.
QImage shown()
{
    // Differs from pixelAt(x, y), which reads the canvas picture: this also proves that the
    // picture was painted to the window.
    return FormScreen->screen()->grabWindow(FormScreen->winId()).toImage();
}

int countOf(const PaneLines& lines, const PaneLine& line) { return int(lines.count(line)); }

} // namespace

// The cases share one set of forms, created once, and so also one timer, canvas and pair of panes.
// init brings all of these back to a known state, which lets the cases run in any order or alone.
class TestFormScreen : public QObject {
    Q_OBJECT

private:
    // Lets posted work and repaints run, then empties the panes.
    static void settle()
    {
        // The wait has to come first: lines printed by events still in the queue would otherwise
        // land in the panes after they were emptied.
        QTest::qWait(20);
        clearPanes();
    }
    static void showScreen()
    {
        FormScreen->ShowScreen();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
    }
    static void stopTimer()
    {
        // The timer belongs to the window and outlives the script state, so a fresh game doesn't
        // stop it. It is switched off and given its first interval by hand.
        FormScreen->Timer1->setEnabled(false);
        FormScreen->Timer1->setInterval(ScreenTimer::InitialInterval);
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        showScreen();
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        // Comes first, so that a timer left running doesn't tick into a state that has no
        // TimerMain yet and print red lines.
        stopTimer();
        if (!FormScreen->isVisible())
            showScreen();
        // Drops the globals of the case before, including its event functions, so the loggers have
        // to be defined after this.
        freshGame();
        resetDrawing(FormScreen->Canvas());
        QCOMPARE(run(EventLogger), CallOutcome::Ok);
        // A known place for the pointer, so the first move of a case is one.
        Mouse().play("move 700 500");
        // Comes last, to throw away the lines that showing the window and moving the pointer have
        // just logged.
        settle();
    }
    // Runs after a failed case as well, so its ticks don't go on into what follows.
    void cleanup() { stopTimer(); }

    // Every modal window the program opens (the file dialogs, the "Save?"
    // questions, the boxes) blocks the topmost screen window and the console
    // beside it: they step down while it is open and are topmost after.
    void modalWindowsStandAboveTheGame_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("Open dialog") << "open";
        QTest::newRow("Save As dialog") << "save as";
        QTest::newRow("Save? of New") << "new";
        QTest::newRow("box of ShowMessage") << "box";
    }
    void modalWindowsStandAboveTheGame()
    {
        QFETCH(QString, what);
        FormConsole->show();
        QVERIFY(FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Both start as true, so the checks below also fail when no modal window opened and the
        // callback was not called.
        bool screenTopmost = true;
        bool consoleTopmost = true;
        // Set up before the window is opened, because the calls below come back only after it has
        // closed. The flags are read while it is open, and reject() then lets the call return.
        answerNextModal([&](QWidget* modal) {
            screenTopmost = FormScreen->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            consoleTopmost = FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
        if (what == QLatin1String("open")) {
            FormMain->Open1Click();
        } else if (what == QLatin1String("save as")) {
            FormMain->MakeEXE1Click();
        } else if (what == QLatin1String("new")) {
            // The changed text is what gives New a reason to ask about saving.
            FormMain->m_reCode->setText(QStringLiteral("changed"));
            FormMain->New1Click();
        } else {
            QCOMPARE(run("ShowMessage('hi')"), CallOutcome::Ok);
        }
        QVERIFY(!screenTopmost);
        QVERIFY(!consoleTopmost);
        QVERIFY(FormScreen->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(FormConsole->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The changed text stays in the editor, so the flag is cleared to keep it from raising the
        // question again later.
        FormMain->m_reCode->setModified(false);
        FormConsole->hide();
    }

    void windowProperties()
    {
        QCOMPARE(FormScreen->size(), QSize(ScreenCanvas::Width, ScreenCanvas::Height));
        // Equal limits mean that the user can't resize the window, which keeps it at the size of
        // the canvas.
        QCOMPARE(FormScreen->minimumSize(), FormScreen->maximumSize());
        QVERIFY(FormScreen->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(FormScreen->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Without tracking, Qt reports moves only while a button is held, and MouseMove would miss
        // the rest.
        QVERIFY(FormScreen->hasMouseTracking());
        QCOMPARE(FormScreen->accessibleName(), QStringLiteral("Screen"));
        QVERIFY(FormScreen->accessibleDescription().contains(QStringLiteral("drawing surface")));
        const QRect available = FormScreen->screen()->availableGeometry();
        const QRect frame = FormScreen->frameGeometry();
        // The offscreen screen is 800 wide, so only the height leaves room.
        if (frame.width() < available.width())
            QVERIFY(qAbs(frame.center().x() - available.center().x()) <= 1);
        // One pixel of play, because QRect::center() rounds: a span of 600 pixels from 0 has its
        // centre at 299.
        QVERIFY(qAbs(frame.center().y() - available.center().y()) <= 1);

        // The close box only hides.
        QVERIFY(!FormScreen->close());
        QVERIFY(!FormScreen->isVisible());
    }

    void captionIsShownExactly_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("title");
        QTest::newRow("no argument: empty") << QByteArray("SetCaption()") << QString();
        // Qt takes "[*]" in a widget's title as the place of its modified mark and removes it from
        // what is shown, unless it is doubled. The script's text must come through unchanged.
        QTest::newRow("[*] as it is") << QByteArray("SetCaption('A [*] B')") << QStringLiteral("A [*] B");
        QTest::newRow("[*] twice") << QByteArray("SetCaption('[*][*]x[*]')") << QStringLiteral("[*][*]x[*]");
        QTest::newRow("a score") << QByteArray("SetCaption('Score: ' .. 10)") << QStringLiteral("Score: 10");
    }
    void captionIsShownExactly()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, title);
        // The caption belongs to the shared window, so it is put back even when a check below
        // fails.
        const auto restore = qScopeGuard([] { FormScreen->SetCaption("Screen"); });
        QCOMPARE(run(chunk), CallOutcome::Ok);
        // Reads the title of the platform window, after Qt has dealt with "[*]". windowTitle()
        // would return the text as it was set and prove nothing.
        QCOMPARE(FormScreen->windowHandle()->title(), title);
        // What a screen reader says for the window.
        QCOMPARE(QAccessible::queryAccessibleInterface(FormScreen)->text(QAccessible::Name), title);
    }

    void editorTitleShowsTheFileNameExactly()
    {
        // The platform window whose title is read below exists only once the editor has been
        // shown.
        FormMain->show();
        const QString saved = FormMain->m_sFileName;
        const auto restore = qScopeGuard([&] {
            FormMain->m_sFileName = saved;
            FormMain->UpdateStatus();
        });
        // The name has a directory in front, and the title must end in the bare file name with its
        // "[*]" intact.
        FormMain->m_sFileName = QStringLiteral("/tmp/a [*] b.lua");
        FormMain->UpdateStatus();
        QVERIFY2(FormMain->windowHandle()->title().endsWith(QStringLiteral(" - a [*] b.lua")),
                 qPrintable(FormMain->windowHandle()->title()));
    }

    void windowsAreWindowsWithTheProgramIcon()
    {
        for (QWidget* window : {static_cast<QWidget*>(FormMain), static_cast<QWidget*>(FormConsole),
                                static_cast<QWidget*>(FormScreen)}) {
            const char* name = window->metaObject()->className();
            // A frame to a screen reader, not a filler.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
            // The class name is passed as the message, so a failure says which of the three
            // windows it was.
            QVERIFY2(accessible && accessible->role() == QAccessible::Window, name);
            const QList<QSize> sizes = window->windowIcon().availableSizes();
            // Looks for the smallest and the largest size a desktop is likely to ask for, so the
            // icon need not be scaled up from a small one.
            QVERIFY2(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)), name);
        }
    }

    void mouse_data()
    {
        // A chunk run before the gesture to change the handlers. An empty one leaves all the
        // loggers of init in place.
        QTest::addColumn<QByteArray>("game");
        QTest::addColumn<QByteArray>("actions");
        QTest::addColumn<PaneLines>("lines");

        QTest::newRow("left click at the top left pixel")
            << QByteArray() << QByteArray("move 0 0; press L 0 0; release L 0 0")
            << PaneLines{blue("MouseMove 0 0"), blue("MouseLeftDown 0 0"), blue("MouseLeftUp 0 0")};
        QTest::newRow("middle click") << QByteArray() << QByteArray("move 400 300; press M 400 300; release M 400 300")
                                      << PaneLines{blue("MouseMove 400 300"), blue("MouseMiddleDown 400 300"),
                                                   blue("MouseMiddleUp 400 300")};
        QTest::newRow("right click at the bottom right pixel")
            << QByteArray() << QByteArray("move 799 599; press R 799 599; release R 799 599")
            << PaneLines{blue("MouseMove 799 599"), blue("MouseRightDown 799 599"), blue("MouseRightUp 799 599")};
        QTest::newRow("moves without a button") << QByteArray() << QByteArray("move 5 6; move 7 8")
                                                << PaneLines{blue("MouseMove 5 6"), blue("MouseMove 7 8")};
        // Qt sends the second press as a double click event of its own kind. The game must see it
        // as an ordinary MouseLeftDown.
        QTest::newRow("double click is down, up, down, up")
            << QByteArray() << QByteArray("move 30 40; dclick L 30 40")
            << PaneLines{blue("MouseMove 30 40"), blue("MouseLeftDown 30 40"), blue("MouseLeftUp 30 40"),
                         blue("MouseLeftDown 30 40"), blue("MouseLeftUp 30 40")};
        // While the left button is held, positions outside the window are reported as they are, so
        // a game can get negative coordinates.
        QTest::newRow("left drag beyond the left edge goes on being reported")
            << QByteArray() << QByteArray("move 10 10; press L 10 10; move -20 10; release L -20 10")
            << PaneLines{blue("MouseMove 10 10"), blue("MouseLeftDown 10 10"), blue("MouseMove -20 10"),
                         blue("MouseLeftUp -20 10")};
        QTest::newRow("left drag beyond the bottom right")
            << QByteArray() << QByteArray("move 790 590; press L 790 590; move 850 650; release L 850 650")
            << PaneLines{blue("MouseMove 790 590"), blue("MouseLeftDown 790 590"), blue("MouseMove 850 650"),
                         blue("MouseLeftUp 850 650")};
        // 5,10 is still inside and reported, but at -20,10 both the move and the release are
        // dropped. A game can therefore see a MouseRightDown with no MouseRightUp.
        QTest::newRow("right drag reports nothing once outside")
            << QByteArray() << QByteArray("move 10 10; press R 10 10; move 5 10; move -20 10; release R -20 10")
            << PaneLines{blue("MouseMove 10 10"), blue("MouseRightDown 10 10"), blue("MouseMove 5 10")};
        // The window is 600 high, so y 620 is below it and neither the move nor the release is
        // logged.
        QTest::newRow("middle drag reports nothing once outside")
            << QByteArray() << QByteArray("move 10 590; press M 10 590; move 10 620; release M 10 620")
            << PaneLines{blue("MouseMove 10 590"), blue("MouseMiddleDown 10 590")};
        // The counterpart of the right drag above: with the left button down as well, a right
        // press and release at -5,10 do reach the game.
        QTest::newRow("the held left button takes the other buttons outside too")
            << QByteArray()
            << QByteArray("move 10 10; press L 10 10; move -5 10; press R -5 10; release R -5 10; release L -5 10")
            << PaneLines{blue("MouseMove 10 10"), blue("MouseLeftDown 10 10"), blue("MouseMove -5 10"),
                         blue("MouseRightDown -5 10"), blue("MouseRightUp -5 10"), blue("MouseLeftUp -5 10")};

        // Setting the globals to nil removes the loggers, so those events call nil and each leaves
        // a red line.
        const QByteArray onlyLeftDown = "MouseMove = nil MouseLeftUp = nil MouseRightDown = nil MouseRightUp = nil";
        // In order: the move fails, the press is logged, the release fails.
        QTest::newRow("only MouseLeftDown: left click") << onlyLeftDown << QByteArray("move 3 4; press L 3 4; release L 3 4")
                                                        << PaneLines{red(NilCall), blue("MouseLeftDown 3 4"), red(NilCall)};
        QTest::newRow("only MouseLeftDown: right click") << onlyLeftDown << QByteArray("move 3 4; press R 3 4; release R 3 4")
                                                         << PaneLines{red(NilCall), red(NilCall), red(NilCall)};
        // A repeated error isn't merged or silenced: three moves give three red lines.
        QTest::newRow("only MouseLeftDown: one line per move")
            << onlyLeftDown << QByteArray("move 1 1; move 2 2; move 3 3")
            << PaneLines{red(NilCall), red(NilCall), red(NilCall)};
    }
    void mouse()
    {
        QFETCH(QByteArray, game);
        QFETCH(QByteArray, actions);
        QFETCH(PaneLines, lines);
        QCOMPARE(run(game), CallOutcome::Ok);
        Mouse().play(actions);
        // The whole list is compared, so an extra or doubled event fails as surely as a missing
        // one.
        QCOMPARE(outputLines(), lines);
    }

    void eventsLookTheGlobalUpEachTime()
    {
        Mouse mouse;
        mouse.play("move 1 1");
        // Replaces the logger between two moves. A window that kept the old function would print
        // "MouseMove 2 2" here and not "new 2".
        QCOMPARE(run("function MouseMove(x, y) print('new ' .. x) end"), CallOutcome::Ok);
        mouse.play("move 2 2");
        // A value that can't be called has to end in a red line as well, with the type named in
        // the message.
        QCOMPARE(run("MouseMove = 5"), CallOutcome::Ok);
        mouse.play("move 3 3");
        QCOMPARE(outputLines(), (PaneLines{blue("MouseMove 1 1"), blue("new 2"),
                                           red("attempt to call a number value")}));
    }

    void ownUpdatesDoNotCallWindowUpdate()
    {
        QCOMPARE(run("SetPixelColor('0x0000FF') ClearScreen() TextOut(10, 10, 'drawn') PixelOut(799, 599)"),
                 CallOutcome::Ok);
        // What was drawn reaches the window without the game's help.
        QTRY_COMPARE(pixelAt(shown(), 400, 300), ColorRef(0xFF0000));
        QCOMPARE(pixelAt(shown(), 799, 599), ColorRef(0xFF0000));
        // Gives a late WindowUpdate time to show up before the panes are checked for being empty.
        QTest::qWait(50);
        QCOMPARE(outputLines(), PaneLines{});
    }

    void shownAfterHiddenIsRedrawnByTheGame()
    {
        // The box covers 0 to 9 in both directions, which the checks of 9,9 and 10,10 rely on.
        QCOMPARE(run("function WindowUpdate() print('WindowUpdate') FillBoxOut(0, 0, 10, 10) end"), CallOutcome::Ok);
        FormScreen->hide();
        // Drawn while hidden: the repaint on showing wipes it.
        QCOMPARE(run("SetPixelColor('0x000000') ClearScreen()"), CallOutcome::Ok);
        QTest::qWait(50);
        // Neither hiding the window nor drawing on it while hidden may call WindowUpdate.
        QCOMPARE(outputLines(), PaneLines{});

        showScreen();
        QTRY_COMPARE(outputLines(), PaneLines{blue("WindowUpdate")});
        // The black drawn while hidden is gone: the picture was cleared to white before
        // WindowUpdate drew its box.
        QCOMPARE(pixelAt(400, 300), Colors::White);
        QCOMPARE(pixelAt(9, 9), Colors::Black);
        QCOMPARE(pixelAt(10, 10), Colors::White);
        QTRY_COMPARE(pixelAt(shown(), 400, 300), Colors::White);
        QCOMPARE(pixelAt(shown(), 9, 9), Colors::Black);
        // One call for the whole uncovering.
        QTest::qWait(50);
        QCOMPARE(outputLines(), PaneLines{blue("WindowUpdate")});
    }

    void repaintRequestsMergeAndClip()
    {
        // The picture starts black and WindowUpdate paints it all red, so the red pixels show
        // exactly where drawing was let through.
        QCOMPARE(run("SetPixelColor('0x000000') ClearScreen()"
                     " function WindowUpdate() print('WindowUpdate') SetPixelColor('0xFF0000') ClearScreen() end"),
                 CallOutcome::Ok);
        FormScreen->RequestRepaint(QRect(0, 0, 10, 10));
        // Both requests are made before the event loop runs again, so they have to end in a single
        // call.
        FormScreen->RequestRepaint(QRect(20, 0, 10, 10));
        QTRY_COMPARE(outputLines(), PaneLines{blue("WindowUpdate")});
        QCOMPARE(pixelAt(5, 5), Colors::Red);
        QCOMPARE(pixelAt(25, 5), Colors::Red);
        // Column 15 lies in the gap between the two rectangles, which cover 0 to 9 and 20 to 29.
        // It must stay black, so the clip is the two areas and not the box around them.
        QCOMPARE(pixelAt(15, 5), Colors::Black);
        QCOMPARE(pixelAt(400, 300), Colors::Black);
        QTest::qWait(30);
        QCOMPARE(outputLines(), PaneLines{blue("WindowUpdate")});
    }

    void repaintWhileHiddenWaitsForShowing()
    {
        FormScreen->hide();
        // The request covers the whole window, yet nothing may be called as long as it is hidden.
        FormScreen->RequestRepaint(FormScreen->rect());
        QTest::qWait(50);
        QCOMPARE(outputLines(), PaneLines{});
    }

    void clipEndsWithTheCall_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<PaneLines>("lines");
        QTest::newRow("returns") << QByteArray("print('drawn')") << PaneLines{blue("drawn")};
        QTest::newRow("fails") << QByteArray("error('no', 0)") << PaneLines{red("no")};
        // The bad colour ends the call with a message box and no line in the panes. The test tells
        // this row by its empty list.
        QTest::newRow("aborted") << QByteArray("SetPixelColor('0xZZ0000')") << PaneLines{};
    }
    void clipEndsWithTheCall()
    {
        QFETCH(QByteArray, body);
        QFETCH(PaneLines, lines);
        QCOMPARE(run("function WindowUpdate() " + body + " end"), CallOutcome::Ok);
        // Has to exist before the repaint, since it answers the box that the aborted row opens.
        MessageBoxWatch watch;
        FormScreen->RequestRepaint(QRect(0, 0, 10, 10));
        QTRY_COMPARE(outputLines(), lines);
        // In the aborted row the panes are empty from the start, so the check above passes at once
        // and this one does the waiting.
        QTRY_COMPARE(watch.boxes.size(), lines.isEmpty() ? 1 : 0);
        QCOMPARE(run("SetPixelColor('0x00FF00') ClearScreen()"), CallOutcome::Ok);
        // This pixel lies far outside the 10 by 10 area that was repainted. It turns green only if
        // the clip was lifted, however the call ended.
        QCOMPARE(pixelAt(400, 300), Colors::Green);
    }

    void timerRules_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QByteArray>("then");
        QTest::addColumn<QString>("count"); // kept, restarted or none
        // The least time that must remain at the end: 0 for a counting timer, -1 for one that
        // isn't counting.
        QTest::addColumn<qint64>("atLeast");

        const QByteArray running = "SetTimerInterval(10000) TimerStart()";
        QTest::newRow("the same interval keeps the count") << running << QByteArray("SetTimerInterval(10000)")
                                                           << "kept" << qint64(0);
        QTest::newRow("a new interval restarts it") << running << QByteArray("SetTimerInterval(10001)") << "restarted"
                                                    << qint64(0);
        QTest::newRow("starting a started timer keeps the count") << running << QByteArray("TimerStart()") << "kept"
                                                                  << qint64(0);
        QTest::newRow("stop and start counts a whole interval") << running << QByteArray("TimerStop() TimerStart()")
                                                                << "restarted" << qint64(0);
        QTest::newRow("a new interval doesn't start a stopped timer")
            << QByteArray("SetTimerInterval(10000) TimerStart() TimerStop()") << QByteArray("SetTimerInterval(5000)")
            << "none" << qint64(-1);
        // Starting is allowed with interval 0, but no count begins, so the remaining time stays at
        // -1.
        QTest::newRow("interval 0 never counts") << QByteArray("SetTimerInterval(0)") << QByteArray("TimerStart()")
                                                 << "none" << qint64(-1);
        // The timer was started earlier and had nothing to count, so a new interval is enough to
        // set it going.
        QTest::newRow("leaving interval 0 counts at once")
            << QByteArray("SetTimerInterval(0) TimerStart()") << QByteArray("SetTimerInterval(10000)") << "restarted"
            << qint64(0);
        // -1 is taken as the unsigned value 4294967295 milliseconds, and divided by 86400000 a day
        // that is about 49.7 days. One second is allowed for the time that passes during the test.
        QTest::newRow("-1 is about 49.7 days") << QByteArray("SetTimerInterval(-1) TimerStart()") << QByteArray()
                                               << "kept" << qint64(0xFFFFFFFFu) - 1000;
    }
    void timerRules()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QByteArray, then);
        QFETCH(QString, count);
        QFETCH(qint64, atLeast);
        QCOMPARE(run(setup), CallOutcome::Ok);
        // Makes a restart visible: a count of 10000 falls to about 9900 here, and a restart lifts
        // it back to about 10000, well over the 50 milliseconds asked for below. A kept count
        // can't rise.
        QTest::qWait(100);
        const qint64 before = FormScreen->Timer1->remainingTime();
        QCOMPARE(run(then), CallOutcome::Ok);
        const qint64 after = FormScreen->Timer1->remainingTime();
        if (count == QLatin1String("kept"))
            QVERIFY2(after <= before && after >= 0, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        else if (count == QLatin1String("restarted"))
            QVERIFY2(after > before + 50, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        else
            QCOMPARE(after, qint64(-1));
        // Matters most for the -1 row, where "kept" alone would also accept a short interval.
        QVERIFY2(after >= atLeast, qPrintable(QString::number(after)));
    }

    void ticksCallTimerMain()
    {
        QCOMPARE(run("SetTimerInterval(10) TimerStart()"), CallOutcome::Ok);
        // The 0 is the number of arguments, so TimerMain gets none. Three ticks show that the
        // timer repeats.
        QTRY_VERIFY(countOf(outputLines(), blue("TimerMain0")) >= 3);
        QCOMPARE(countRed(outputLines()), 0);
    }

    void intervalZeroGivesNoTicks()
    {
        QCOMPARE(run("SetTimerInterval(0) TimerStart()"), CallOutcome::Ok);
        QTest::qWait(100);
        QCOMPARE(outputLines(), PaneLines{});
    }

    void timerMainRedefinedFromTheConsole()
    {
        QCOMPARE(run("function TimerMain() print('a') end SetTimerInterval(10) TimerStart()"), CallOutcome::Ok);
        QTRY_VERIFY(consoleLines().contains(blue("a")));
        FormConsole->m_edInput->setText(QStringLiteral("function TimerMain() print('b') end"));
        // Runs the typed line as a user would, while the timer goes on ticking with the old
        // function.
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QTRY_VERIFY(consoleLines().contains(blue("b")));
        const PaneLines lines = consoleLines();
        // The console repeats the typed line in black, which marks the moment of the change. From
        // there on no tick may print "a".
        const qsizetype echo = lines.indexOf(black("function TimerMain() print('b') end"));
        QVERIFY(echo >= 0);
        QVERIFY(!lines.mid(echo).contains(blue("a")));
    }

    void hiddenWindowKeepsTicking()
    {
        QCOMPARE(run("SetTimerInterval(10) TimerStart()"), CallOutcome::Ok);
        FormScreen->close();
        QVERIFY(!FormScreen->isVisible());
        // Throws away ticks logged before the window was hidden, so the three counted next come
        // from the hidden window.
        settle();
        QTRY_VERIFY(countOf(outputLines(), blue("TimerMain0")) >= 3);
    }

    void resetKeepsTheTimerTicking()
    {
        QCOMPARE(run("SetTimerInterval(10) TimerStart()"), CallOutcome::Ok);
        // The screen functions and TimerMain go with the old state, but the timer itself lives in
        // the window and goes on, so each tick now calls nil.
        FormMain->ResetScript();
        QTRY_VERIFY(countRed(outputLines()) >= 3);
        for (const PaneLine& line : outputLines())
            QCOMPARE(line, red(NilCall));
    }

    void ticksDoNotPileUp()
    {
        // Each tick takes far longer than the interval.
        QCOMPARE(run("calls = 0 function TimerMain() calls = calls + 1"
                     " local t = os.clock() + 0.02 while os.clock() < t do end end"
                     " SetTimerInterval(1) TimerStart()"),
                 CallOutcome::Ok);
        // Five calls take at least 100 milliseconds, in which a 1 millisecond timer falls due many
        // times over.
        QTRY_VERIFY(globalNumber("calls") >= 5);
        QCOMPARE(run("TimerStop()"), CallOutcome::Ok);
        const double atStop = globalNumber("calls");
        // Long enough for several more calls of 20 milliseconds, if missed ticks had been queued.
        QTest::qWait(60);
        // At most the one tick that was waiting.
        QVERIFY(globalNumber("calls") <= atStop + 1);
    }

    void ticksGoOnWhileShowMessageWaits()
    {
        MessageBoxWatch watch(false);
        // Runs from the event loop inside ShowMessage: the script starts below before any event is
        // handled, and its box then keeps the loop going.
        QTimer::singleShot(0, [&] {
            // A failed check returns early; the box must close all the same.
            const auto closeBoxes = qScopeGuard([&] {
                // run() below returns only when the box closes, so leaving this out would hang the
                // test.
                for (QMessageBox* box : watch.open())
                    MessageBoxWatch::answer(box);
            });
            QTRY_VERIFY(countOf(outputLines(), blue("TimerMain0")) >= 3);
            // Waiting in the box is not a long call: ticks go on past the
            // time when a running script would be announced.
            QTest::qWait(400);
            const int ticks = countOf(outputLines(), blue("TimerMain0"));
            QTRY_VERIFY(countOf(outputLines(), blue("TimerMain0")) >= ticks + 5);
            // The status bar would carry the notice of a running script, so it must still be empty
            // after the wait.
            QVERIFY(FormMain->statusBar()->currentMessage().isEmpty());
            // The box is modal: the mouse doesn't reach the screen meanwhile.
            Mouse().play("move 10 10; press L 10 10; release L 10 10");
            QCOMPARE(watch.open().size(), 1);
        });
        // Comes back after the callback above has closed the box. "closed" then proves that the
        // script went on from where it was waiting.
        QCOMPARE(run("SetTimerInterval(10) TimerStart() ShowMessage('wait') print('closed')"), CallOutcome::Ok);
        QCOMPARE(watch.texts(), QStringList{QStringLiteral("wait")});
        const PaneLines lines = outputLines();
        QVERIFY(lines.contains(blue("closed")));
        // Checked once the box has gone, so mouse events that were merely held back and delivered
        // late would be found too.
        for (const PaneLine& line : lines)
            QVERIFY2(!line.first.startsWith("Mouse"), line.first);
    }

    void timerMainWaitingInShowMessageGetsFurtherTicks()
    {
        MessageBoxWatch watch(false);
        // Polled, since anything that waited here would sit below both boxes.
        bool innerAnswered = false;
        // A way out for a failing run: after 3 seconds the boxes are closed whatever their number,
        // so that the test can end.
        const QDeadlineTimer giveUp(3000);
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            const QList<QMessageBox*> open = watch.open();
            if (giveUp.hasExpired()) {
                // Stopped before the boxes are answered, so that no further tick opens another
                // one.
                FormScreen->Timer1->setEnabled(false);
                for (QMessageBox* box : open)
                    MessageBoxWatch::answer(box);
            } else if (!innerAnswered && open.size() == 2) {
                // Set before the answer, because closing the box runs events and this function may
                // be called again meanwhile.
                innerAnswered = true;
                // The inner box goes first: the outer TimerMain can't continue until the one
                // running on top of it has returned.
                MessageBoxWatch::answer(open.last());
            } else if (innerAnswered && open.size() == 1) {
                MessageBoxWatch::answer(open.first());
            }
        });
        answerer.start(5);
        // The first tick sets n to 1 and waits in its box, and the second, arriving during that
        // wait, sets it to 2 and opens another. From the third on n is above 2 and TimerMain
        // returns at once, so there are two boxes at most.
        QCOMPARE(run("n = 0 function TimerMain() n = n + 1 if n <= 2 then ShowMessage('tick ' .. n) end end"
                     " SetTimerInterval(10) TimerStart()"),
                 CallOutcome::Ok);
        QTRY_COMPARE(watch.texts(), (QStringList{QStringLiteral("tick 1"), QStringLiteral("tick 2")}));
        QTRY_VERIFY(innerAnswered && watch.open().isEmpty());
        QCOMPARE(outputLines(), PaneLines{});
    }

    void eventsWaitWhileALongCallRuns()
    {
        // busy is true just while the long chunk runs. A tick or repaint that got in during that
        // time would print "nested".
        QCOMPARE(run("busy = false function TimerMain() print(busy and 'nested' or 'tick') end"
                     " function WindowUpdate() print(busy and 'nested' or 'repaint') end"
                     " SetTimerInterval(5) TimerStart()"),
                 CallOutcome::Ok);
        FormScreen->hide();
        QTest::qWait(20);
        // Shown again, but its repaint only comes inside the long call.
        FormScreen->show();
        // Long enough for the program to handle events inside the call.
        QCOMPARE(run("busy = true local t = os.clock() + 0.6 while os.clock() < t do end busy = false"), CallOutcome::Ok);
        // The repaint was put off and not lost: it arrives once the long call has returned.
        QTRY_VERIFY(outputLines().contains(blue("repaint")));
        // The timer too must go on by itself after the call, with "tick" showing that busy is
        // false again.
        QTRY_VERIFY(countOf(outputLines(), blue("tick")) >= 2);
        QVERIFY(!outputLines().contains(blue("nested")));
    }
};

QTEST_MAIN(TestFormScreen)
#include "tst_formscreen.moc"
