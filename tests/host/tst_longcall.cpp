// Long script calls: the program stays painted, and Escape stops them.

#include "AppFixture.h"
#include "host/ScriptCall.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"
#include "screen/ScreenTimer.h"

#include <QMessageBox>
#include <QStatusBar>

// Runs Lua chunks that keep the program busy, in its real windows, and checks what happens to
// input and painting meanwhile. A test arms single-shot timers first and then starts the chunk;
// the call blocks the test, so the timers can fire during it only because the host handles events
// while the script runs. Their callbacks press keys, click or look at the windows, and the checks
// after the call read the output panes. Typed text is expected to arrive after the call, which is
// why those checks wait with QTRY_COMPARE. A reset before each test gives a new script state.
class TestLongCall : public QObject {
    Q_OBJECT

private:
    // Presses Escape in a window once the call has run for a while.
    static void escapeAfter(int ms, QWidget* target)
    {
        // The target is also the timer's context object, so the timer dies with the window instead
        // of reaching a deleted one.
        QTimer::singleShot(ms, target, [target] { QTest::keyClick(target, Qt::Key_Escape); });
    }
    static void setEditorText(const QByteArray& text) { FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_SETTEXT, text.constData()); }
    static CallOutcome run(const QByteArray& chunk) { return RunChunk(FormConsole->m_pLua, chunk.constData(), size_t(chunk.size())); }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        FormConsole->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    // The tests compare whole panes, so they count on this to leave no lines of the test before.
    void init() { FormMain->ResetScript(); }

    void escapeStopsRunawayScripts_data()
    {
        QTest::addColumn<QByteArray>("loop");
        QTest::newRow("empty loop") << QByteArray("while true do end");
        QTest::newRow("loop catching errors") << QByteArray("while true do pcall(function() end) end");
        QTest::newRow("loop catching everything") << QByteArray("while true do pcall(function() while true do end end) end");
        // In Lua 5.1 a hook belongs to one coroutine, so a stop set on the main one alone would
        // not reach this loop.
        QTest::newRow("inside a coroutine") << QByteArray("coroutine.wrap(function() while true do end end)()");
        // Hours of backtracking inside one call of the matcher, in C.
        QTest::newRow("slow pattern") << QByteArray("string.find(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40) .. 'b')");
        // Sixty greedy items share out sixty letters in an astronomical number of ways before the
        // missing b fails the match, and the loop would start the next match if pcall caught the
        // stop.
        QTest::newRow("slow pattern in pcall") << QByteArray("while true do pcall(string.match, string.rep('a', 60), string.rep('a*', 60) .. 'b') end");
        QTest::newRow("slow gsub") << QByteArray("('x'):rep(30):gsub(('x-'):rep(30) .. 'y', '')");
    }
    void escapeStopsRunawayScripts()
    {
        QFETCH(QByteArray, loop);
        // kept is set before the loop, so it can show later that the state outlived the stop.
        const QByteArray editorText = "kept = 1\n" + loop;
        setEditorText(editorText);
        escapeAfter(400, FormMain->m_reCode);
        FormMain->RunScript();
        QCOMPARE(editorLines(), PaneLines{red("Script stopped.")});
        QCOMPARE(consoleLines(), PaneLines{red("Script stopped.")});
        QCOMPARE(FormMain->m_reCode->text().toUtf8(), editorText);
        QVERIFY(FormMain->statusBar()->currentMessage().isEmpty());
        run("print(kept)");
        QCOMPARE(editorLines().last(), blue("1"));
    }

    void escapeStopsATimerTickAndTheTimer()
    {
        RegisterScreenApi(FormConsole->m_pLua);
        // The first tick never returns by itself, so ticks can pass 1 only if the timer fires
        // again after the stop.
        run("ticks = 0 function TimerMain() ticks = ticks + 1 while true do end end SetTimerInterval(10) TimerStart()");
        QTimer::singleShot(600, FormScreen, [] { QTest::keyClick(FormScreen, Qt::Key_Escape); });
        // TimerStart returns at once; the tick runs, and is stopped, inside the event loop this
        // wait turns.
        QTRY_COMPARE_WITH_TIMEOUT(editorLines(), PaneLines{red("Script stopped.")}, 5000);
        QVERIFY(!FormScreen->Timer1->enabled());
        // Ten intervals of 10 ms, time enough for a further tick to show itself.
        QTest::qWait(100);
        run("print(ticks)");
        QCOMPARE(editorLines(), (PaneLines{red("Script stopped."), blue("1")}));
    }

    void escapeStopsAConsoleLine()
    {
        FormConsole->m_edInput->setText("while true do end");
        escapeAfter(400, FormConsole->m_edInput);
        // The key press runs the line and returns when the call is over, so the Escape timer has
        // to be armed before it.
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QCOMPARE(consoleLines(), (PaneLines{black("while true do end"), red("Script stopped.")}));
    }

    void statusBarTellsHowToStop()
    {
        QString seen;
        QTimer::singleShot(400, [&] { seen = FormMain->statusBar()->currentMessage(); });
        escapeAfter(500, FormMain->m_reCode);
        run("while true do end");
        QVERIFY(seen.contains("Escape"));
        QVERIFY(FormMain->statusBar()->currentMessage().isEmpty());
    }

    void otherInputWaitsForTheCall()
    {
        // Typed during the call: "x = 1", a click on RUN, then "0". Delivered
        // in order the click runs "x = 1"; had the keys overtaken it, "x = 10".
        setEditorText("");
        FormMain->m_reCode->setFocus();
        QTimer::singleShot(300, [] { QTest::keyClicks(FormMain->m_reCode, "x = 1"); });
        QTimer::singleShot(350, [] { QTest::mouseClick(FormMain->SpeedButton3, Qt::LeftButton); });
        QTimer::singleShot(400, [] { QTest::keyClicks(FormMain->m_reCode, "0"); });
        run("kept = 2 local t = os.clock() while os.clock() - t < 0.6 do end print(kept)");
        // Checked before the event loop turns again: the input is still held, though the call has
        // returned.
        QCOMPARE(FormMain->m_reCode->text(), QString());
        QTRY_COMPARE(FormMain->m_reCode->text(), QStringLiteral("x = 10"));
        // RUN took the text as it stood at the click, so x is 1 and not 10.
        run("print(x)");
        QCOMPARE(editorLines(), (PaneLines{blue("2"), blue("1")}));
    }

    void consoleLineEnteredDuringTheCallRunsAfterIt()
    {
        QTimer::singleShot(300, [] {
            QTest::keyClicks(FormConsole->m_edInput, "print(3)");
            QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        });
        run("local t = os.clock() while os.clock() - t < 0.6 do end print(1)");
        QCOMPARE(consoleLines(), PaneLines{blue("1")});
        QTRY_COMPARE(consoleLines(), (PaneLines{blue("1"), black("print(3)"), blue("3")}));
        QCOMPARE(FormConsole->m_edInput->text(), QString());
    }

    void inputDuringAMessageBoxWaitsForTheWholeCall()
    {
        // The box takes its own keys; what was typed before it stays held
        // until the call that showed it has ended.
        RegisterScreenApi(FormConsole->m_pLua);
        setEditorText("");
        FormMain->m_reCode->setFocus();
        QTimer::singleShot(300, [] { QTest::keyClicks(FormMain->m_reCode, "ab"); });
        answerNextModalOf<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, QDeadlineTimer(5000), 100);
        // Half a second of work lets the keys of 300 ms arrive before the box opens, and the
        // second loop gives them a chance to slip in after it closes.
        run("local t = os.clock() while os.clock() - t < 0.5 do end ShowMessage('wait')"
            " t = os.clock() while os.clock() - t < 0.3 do end print('done')");
        QCOMPARE(editorLines(), PaneLines{blue("done")});
        QCOMPARE(FormMain->m_reCode->text(), QString());
        QTRY_COMPARE(FormMain->m_reCode->text(), QStringLiteral("ab"));
    }

    void inputWaitsForTheErrorBoxOfTheCall()
    {
        RegisterScreenApi(FormConsole->m_pLua);
        setEditorText("");
        FormMain->m_reCode->setFocus();
        QTimer::singleShot(300, [] { QTest::keyClicks(FormMain->m_reCode, "ab"); });
        QString boxText, editorTextWithBox;
        answerNextModalOf<QMessageBox>(
            [&](QMessageBox* box) {
                boxText = box->text();
                editorTextWithBox = FormMain->m_reCode->text();
                QTest::keyClick(box, Qt::Key_Return);
            },
            QDeadlineTimer(5000), 100);
        run("local t = os.clock() while os.clock() - t < 0.5 do end SetPixelColor('0xZZ0000')");
        QVERIFY(boxText.contains("not a valid integer value"));
        QCOMPARE(editorTextWithBox, QString());
        QTRY_COMPARE(FormMain->m_reCode->text(), QStringLiteral("ab"));
    }

    void closeRequestWaitsForTheCall()
    {
        FormConsole->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
        bool visibleDuringCall = false;
        QTimer::singleShot(350, [] { FormConsole->windowHandle()->close(); });
        // By 450 ms the close request of 350 ms has been made, so a window still visible has put
        // it off.
        QTimer::singleShot(450, [&] {
            visibleDuringCall = FormConsole->isVisible();
            QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape);
        });
        run("while true do end");
        QVERIFY(visibleDuringCall);
        // No wait here: unlike typed keys, the close has to be done by the time the call returns.
        QVERIFY(!FormConsole->isVisible());
        FormConsole->show();
    }

    void longScriptShowsItsLinesAsItRuns()
    {
        // Stays -1 if no event is handled during the call, which fails the check below.
        long lengthSeen = -1;
        QTimer::singleShot(450, [&] {
            lengthSeen = FormMain->m_reOutput->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        });
        // Eight turns of 0.1 s last about 0.8 s, so around four lines are out when the timer looks
        // at 450 ms.
        run("for i = 1, 8 do print(i) local t = os.clock() while os.clock() - t < 0.1 do end end");
        QVERIFY(lengthSeen > 0);
        QCOMPARE(editorLines().size(), 8);
    }

    void shortScriptsRunAsBefore()
    {
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        run("local n = 0 for i = 1, 100000 do n = n + i end print(n)");
        QVERIFY(!timerRan); // no events were handled inside the call
        QCOMPARE(editorLines(), PaneLines{blue("5000050000")});
        QTRY_VERIFY(timerRan);
    }
};

QTEST_MAIN(TestLongCall)
#include "tst_longcall.moc"
