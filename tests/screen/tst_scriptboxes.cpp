// The boxes that script calls open: the error box of a failed screen
// function and the box of ShowMessage. Whose window owns them, that they
// stand above the topmost screen window with the focus, and that a failing
// TimerMain shows its error once instead of once per tick.

#include "ScreenFixture.h"
#include "screen/ScreenfulText.h"
#include "shared/ErrorBox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace Screen;

namespace {

// A bare statement without a function around it, so a test can run it as a chunk or put it into
// the body of main, TimerMain or MouseLeftDown.
const QByteArray MissingBitmap = "ImageOut(0, 0, 'missing.bmp')";
const QString MissingBitmapText = QStringLiteral("Cannot open file \"missing.bmp\". No such file or directory.");

// What a box looked like once it had the focus (or a second had passed).
struct SeenBox {
    // The values are copied while the box is open, because the tests compare them after it has
    // been closed.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only compared with the forms, which live until cleanupTestCase.
    QWidget* owner = nullptr;
    // The topmost screen window steps down while a modal box is open.
    bool screenOnTop = false;
    bool active = false;
    int width = 0;
    int titleWidth = 0;
};

// Watches for message boxes, notes each one, and closes it after holding it
// open for a while (to let ticks fall due meanwhile).
class BoxProbe {
public:
    // Make the probe before the call that opens a box. That call may not return until the box is
    // closed, and it is this timer, running in the box's own event loop, that notes and closes it.
    // The lambda holds a bare this, which is fine because the timer is a member and stops with the
    // probe.
    explicit BoxProbe(int holdMs = 0) : m_holdMs(holdMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(5);
    }
    // One entry for each box, in the order they were noted.
    QList<SeenBox> seen;
    // How many boxes were open at once at most.
    int mostOpen = 0;

private:
    void look()
    {
        // Counts all visible message boxes, not just the active modal one, so that a box opened on
        // top of another shows up in mostOpen.
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                ++open;
        mostOpen = std::max(mostOpen, open);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // A box not seen before starts its own clock and may be noted once. Without m_noted, the
        // same box would be added again every 5 ms.
        if (box != m_current) {
            m_current = box;
            m_since.start();
            m_noted = false;
        }
        // Waits for the focus, since a window is not active the moment it becomes visible. After a
        // second the box is noted anyway, with active false, so a test fails on that value instead
        // of hanging on an open box.
        if (!m_noted && (QApplication::activeWindow() == box || m_since.elapsed() > 1000)) {
            m_noted = true;
            SeenBox s;
            s.text = box->text();
            s.icon = box->icon();
            s.owner = box->parentWidget();
            s.screenOnTop = FormScreen->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            s.active = QApplication::activeWindow() == box;
            s.width = box->width();
            // The title is measured in bold, in a copy of the box's font, so the box itself is not
            // changed.
            QFont bold = box->font();
            bold.setBold(true);
            s.titleWidth = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
            seen << s;
        }
        // The hold counts from when the box was first seen, not from when it was noted. With a
        // hold of 0 the box is answered in the same look that notes it.
        if (m_noted && m_since.elapsed() >= m_holdMs)
            MessageBoxWatch::answer(box);
    }

    int m_holdMs;
    // Becomes null when the box is destroyed, so a later box that happens to get the same address
    // still counts as new.
    QPointer<QMessageBox> m_current;
    QElapsedTimer m_since;
    bool m_noted = false;
    QTimer m_timer;
};

// Turns the owner column of the test data into a form. Any name other than editor and console
// gives the screen window.
QWidget* windowNamed(const QString& name)
{
    if (name == QLatin1String("editor"))
        return FormMain;
    if (name == QLatin1String("console"))
        return FormConsole;
    return FormScreen;
}

} // namespace

class TestScriptBoxes : public QObject {
    Q_OBJECT

private:
    // The relative name lands in the temporary folder, which initTestCase made the current
    // directory. The file is closed when the function returns, so the text is on disk before the
    // caller starts the game.
    void writeMainLua(const QByteArray& text)
    {
        QFile file(QStringLiteral("main.lua"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }
    // The key click is delivered directly, not queued, so the line runs inside this call.
    static void typeInConsole(const QByteArray& line)
    {
        FormConsole->m_edInput->setText(QString::fromUtf8(line));
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
    }
    // Activation is granted by the window system some time after it is asked for, so this waits
    // until the window really is active. Events are handled meanwhile, and a running script timer
    // could tick here.
    static void activate(QWidget* window)
    {
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }
    // The interval is put back too, because tests set it to 10 ms and the form is shared by them
    // all.
    static void stopTimer()
    {
        FormScreen->Timer1->setEnabled(false);
        FormScreen->Timer1->setInterval(ScreenTimer::InitialInterval);
    }

    // Restored at the end, so that the process is not left standing in a folder that m_folder
    // removes when it is destroyed.
    QString m_oldDirectory;
    QTemporaryDir m_folder;

private slots:
    // The directory is changed before the forms are made, so they start out in the empty folder.
    // The editor and the console must be exposed here because the tests activate them; the screen
    // window is shown by init.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_oldDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_folder.path()));
        CreateForms();
        FormMain->show();
        FormConsole->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
    }
    void cleanupTestCase()
    {
        DestroyForms();
        QDir::setCurrent(m_oldDirectory);
    }
    // Runs before each test and each data row. The timer is stopped first, so that a TimerMain
    // left from the row before cannot tick while events are handled in the wait below. The screen
    // is shown every time because one test hides it.
    void init()
    {
        stopTimer();
        QFile::remove(QStringLiteral("main.lua"));
        FormScreen->ShowScreen();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        freshGame();
        clearPanes();
    }
    // Also runs after a failed row, where the test returned early with its timer still going.
    void cleanup() { stopTimer(); }

    // how: run (the editor's RUN), console (Enter in its line), start (Game
    // Start with the script as main.lua), tick (the script's TimerMain),
    // click (the script's MouseLeftDown).
    void ownerOfTheBox_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("text");

        // Here the error comes when main is called; the top-level row below uses the bare
        // statement, which fails while main.lua itself is being run.
        const QByteArray failingMain = "function main() " + MissingBitmap + " end";
        QTest::newRow("error of RUN") << "run" << MissingBitmap << "editor" << MissingBitmapText;
        QTest::newRow("error of the console") << "console" << MissingBitmap << "console" << MissingBitmapText;
        QTest::newRow("error of main") << "start" << failingMain << "screen" << MissingBitmapText;
        QTest::newRow("error at the game's top level") << "start" << MissingBitmap << "screen" << MissingBitmapText;
        QTest::newRow("error of a tick") << "tick" << "function TimerMain() " + MissingBitmap + " end" << "screen"
                                         << MissingBitmapText;
        QTest::newRow("error of a click") << "click" << "function MouseLeftDown() " + MissingBitmap + " end"
                                          << "screen" << MissingBitmapText;
        QTest::newRow("ShowMessage of RUN") << "run" << QByteArray("ShowMessage('hi')") << "editor" << "hi";
        QTest::newRow("ShowMessage of the console") << "console" << QByteArray("ShowMessage('hi')") << "console"
                                                    << "hi";
        QTest::newRow("ShowMessage of main") << "start" << QByteArray("function main() ShowMessage('hi') end")
                                             << "screen" << "hi";
        // TimerStop comes first, or the next ticks would open further boxes and the count of one
        // would not hold. The failing tick above needs no such call, since its error stops the
        // timer.
        QTest::newRow("ShowMessage of a tick") << "tick" << QByteArray("function TimerMain() TimerStop()"
                                                                       " ShowMessage('hi') end")
                                               << "screen" << "hi";
    }
    void ownerOfTheBox()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, script);
        QFETCH(QString, owner);
        QFETCH(QString, text);

        // Must exist before any of the branches below, as each of them leads to a box that
        // something has to close.
        BoxProbe probe;
        if (how == QLatin1String("run")) {
            FormMain->m_reCode->SendScintilla(QsciScintilla::SCI_SETTEXT, script.constData());
            activate(FormMain);
            FormMain->SpeedButton3Click();
        } else if (how == QLatin1String("console")) {
            activate(FormConsole);
            typeInConsole(script);
        } else if (how == QLatin1String("start")) {
            writeMainLua(script);
            activate(FormMain);
            FormMain->SpeedButton7Click();
        } else if (how == QLatin1String("tick")) {
            // This only defines TimerMain. The timer is started after the editor has become
            // active; started earlier, it could open the box during the wait in activate. The
            // editor being active also shows that the owner is the screen window and not whichever
            // window has the focus.
            QCOMPARE(run(script), CallOutcome::Ok);
            // While the user is in the editor.
            activate(FormMain);
            QCOMPARE(run("SetTimerInterval(10) TimerStart()"), CallOutcome::Ok);
        } else {
            // The click case: the script only defines the handler, and the mouse press sent below
            // calls it.
            QCOMPARE(run(script), CallOutcome::Ok);
            activate(FormMain);
            WindowMouse mouse;
            mouse.send(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(20, 20));
            mouse.send(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 20));
        }
        // A tick's box comes later, from the event loop, so this waits instead of comparing at
        // once.
        QTRY_COMPARE(probe.seen.size(), 1);
        const SeenBox& box = probe.seen[0];
        QCOMPARE(box.text, text);
        QCOMPARE(box.owner, windowNamed(owner));
        // The screen window is shown and topmost: it steps down below the
        // box while the box is open, and is topmost again after.
        QVERIFY(!box.screenOnTop);
        QVERIFY(box.active);
        // For a tick, seen is filled while the box is still open. Its closing has to be waited for
        // before the screen window can be expected on top again.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(FormScreen->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // With the screen window hidden, the editor owns the box, unlike in the start rows above,
    // where it is shown. The file is missing because init removed it.
    void gameStartWithoutMainLuaOverTheEditor()
    {
        FormScreen->hide();
        activate(FormMain);
        BoxProbe probe;
        FormMain->SpeedButton7Click();
        // No waiting here: the click returns only after the box has been noted and closed.
        QCOMPARE(probe.seen.size(), 1);
        const SeenBox& box = probe.seen[0];
        QCOMPARE(box.text, QStringLiteral("main.lua\n\n File not found."));
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(box.owner, static_cast<QWidget*>(FormMain));
        QVERIFY(box.active);
        // Wide enough for the title beside a title bar's icon and buttons.
        QVERIFY2(box.width >= box.titleWidth + 150, qPrintable(QStringLiteral("%1 for a title of %2")
                                                                   .arg(box.width)
                                                                   .arg(box.titleWidth)));
    }

    void errorBoxText_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("text");
        // No lone full stop is shown for an empty message.
        QTest::newRow("empty stays empty") << QByteArray() << QString();
        QTest::newRow("a full stop is added") << QByteArray("boom") << QStringLiteral("boom.");
        QTest::newRow("not a second one") << QByteArray("boom.") << QStringLiteral("boom.");
    }
    void errorBoxText()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, text);
        BoxProbe probe;
        ShowErrorBox(message);
        QCOMPARE(probe.seen.size(), 1);
        QCOMPARE(probe.seen[0].text, text);
        QCOMPARE(probe.seen[0].icon, QMessageBox::Critical);
    }

    // A box lays its whole text out before it shows: ten megabytes took a
    // minute and a half. It shows a screenful, cut and marked.
    void hugeTextsShowAScreenful_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("start");
        QTest::newRow("ShowMessage of one long line") << QByteArray("ShowMessage(string.rep('x', 10*1024*1024))")
                                                      << QStringLiteral("xxx");
        // Five bytes a line times 2*1024*1024 is again ten megabytes, now in many short lines. The
        // doubled backslash leaves the escape for Lua to read.
        QTest::newRow("ShowMessage of many lines")
            << QByteArray("ShowMessage(string.rep('line\\n', 2*1024*1024))") << QStringLiteral("line\nline");
        // The long name stands inside the message, so the start of the message survives and the
        // cut falls within the name.
        QTest::newRow("error box of a long file name")
            << QByteArray("ImageOut(0, 0, string.rep('n', 10*1024*1024))") << QStringLiteral("Cannot open file");
    }
    void hugeTextsShowAScreenful()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, start);
        BoxProbe probe;
        run(chunk);
        QCOMPARE(probe.seen.size(), 1);
        const QString shown = probe.seen[0].text;
        // Only the first 40 characters go into the failure message.
        QVERIFY2(shown.startsWith(start), qPrintable(shown.left(40)));
        QVERIFY(shown.endsWith(QString::fromUtf8(ScreenfulText::Ellipsis)));
        // MaxLines whole lines and the mark on its own line are joined by MaxLines breaks, so that
        // number is still allowed.
        QVERIFY(shown.count(QLatin1Char('\n')) <= ScreenfulText::MaxLines);
        // An upper bound on the whole text: one line more than MaxLines for the mark, and two
        // characters more per line for a mark and a break. Text in bytes never gets longer in
        // characters, so the byte bound holds for the QString.
        QVERIFY(shown.size() <= (ScreenfulText::MaxLines + 1) * (ScreenfulText::MaxLineBytes + 2));
    }

    // n goes up before the statement that fails, so it counts every call of TimerMain, the failing
    // ones included.
    void failingTimerMainShowsOneBoxAndStops()
    {
        QCOMPARE(run("n = 0 function TimerMain() n = n + 1 " + MissingBitmap + " end"
                     " SetTimerInterval(10) TimerStart()"),
                 CallOutcome::Ok);
        {
            // Held open for 30 intervals.
            BoxProbe probe(300);
            QTRY_COMPARE(probe.seen.size(), 1);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            // Twenty more intervals after the box has closed: a timer still running would open a
            // second box in this time.
            QTest::qWait(200);
            QCOMPARE(probe.seen.size(), 1);
            // Nor was a second box stacked on the first while it was held open.
            QCOMPARE(probe.mostOpen, 1);
        }
        QCOMPARE(globalNumber("n"), 1.0);
        QVERIFY(!FormScreen->Timer1->enabled());
        // The error is shown in the box alone; nothing is written to the output pane, which init
        // had cleared.
        QCOMPARE(outputLines(), PaneLines{});

        // The state is usable, and the timer can be started again.
        BoxProbe probe;
        // Only TimerStart is typed: TimerMain, n and the interval are still there from before the
        // error. The new run fails on its first tick, shows one box and stops again, which takes n
        // from 1 to 2.
        typeInConsole("TimerStart()");
        QTRY_COMPARE(probe.seen.size(), 1);
        QTRY_VERIFY(!FormScreen->Timer1->enabled());
        QCOMPARE(globalNumber("n"), 2.0);
    }

    // Here the box comes from a bad console line while a healthy TimerMain is running. The ticks
    // must stand still while it is open, and the error must not stop the timer.
    void ticksWaitWhileAnErrorBoxIsOpen()
    {
        QCOMPARE(run("ticks = 0 function TimerMain() ticks = ticks + 1 end SetTimerInterval(10) TimerStart()"),
                 CallOutcome::Ok);
        QTRY_VERIFY(globalNumber("ticks") >= 2);
        double atOpen = -1, atClose = -1;
        // Queued before the line is typed, so it runs in the event loop of the box that the line
        // opens. It may hold the locals by reference because typeInConsole does not return until
        // the box is answered.
        QTimer::singleShot(0, [&] {
            atOpen = globalNumber("ticks");
            // Handles events for 30 intervals with the box still open, so ticks that were not held
            // back would be counted.
            QTest::qWait(300);
            atClose = globalNumber("ticks");
            MessageBoxWatch::answer(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        });
        typeInConsole("SetPixelColor('0xZZ0000')");
        QCOMPARE(atClose, atOpen);
        // The tick that waited, then the timer goes on as before.
        QTRY_VERIFY(globalNumber("ticks") >= atClose + 3);
        // Unlike an error in TimerMain itself, one from the console leaves the timer enabled.
        QVERIFY(FormScreen->Timer1->enabled());
    }
};

QTEST_MAIN(TestScriptBoxes)
#include "tst_scriptboxes.moc"
