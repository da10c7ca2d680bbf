// Profiling a running game: the tick records of the frame strip, and
// Ctrl+F9 from each window while a game runs, which samples its event calls
// and not the console's lines, keeps Escape and the script's hooks working,
// and shows the strip and the heat when it stops.

#include "AppFixture.h"
#include "debugger/EditorDebugger.h"
#include "host/ScriptCall.h"
#include "profiler/EditorProfiler.h"
#include "profiler/FrameRecords.h"
#include "profiler/FrameStrip.h"
#include "profiler/HeatMargin.h"
#include "profiler/ProfileView.h"
#include "profiler/ScriptSampler.h"
#include "screen/FormScreen.h"
#include "screen/ScreenTimer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <lua.hpp>

#include <functional>
#include <memory>

namespace {

// One step of a game as the screen window reports it, at a time in us:
// 't' a tick starts, 'c' and 'C' a call starts and ends, 'p' and 'P' a paint.
struct Step {
    char what;
    long long at;
};
using Steps = QList<Step>;
using Times = QList<QPair<long long, long long>>; // script, paint of each kept tick

void play(FrameRecords& records, const Steps& steps)
{
    for (const Step& step : steps) {
        switch (step.what) {
        case 't': records.tickStarted(step.at); break;
        case 'c': records.callStarted(step.at); break;
        case 'C': records.callEnded(step.at); break;
        case 'p': records.paintStarted(step.at); break;
        case 'P': records.paintEnded(step.at); break;
        }
    }
    records.finish();
}

ProfileFrame frameOf(const char* name, int lineDefined)
{
    ProfileFrame frame;
    frame.source = "line";
    frame.shortSource = "[string \"line\"]";
    frame.name = name;
    frame.lineDefined = lineDefined;
    frame.line = lineDefined + 1;
    return frame;
}

// Ticks every 20 ms; every tenth one runs some 50 ms longer in stutter().
const QByteArray kGame = "local n = 0\n"                                          // 1
                         "function busy(k)\n"                                     // 2
                         "  local x = 0\n"                                        // 3
                         "  for i = 1, k do x = x + i end\n"                      // 4
                         "  return x\n"                                           // 5
                         "end\n"                                                  // 6
                         "function stutter() local x = busy(6000000) return x end\n" // 7
                         "function TimerMain()\n"                                 // 8
                         "  n = n + 1 ticks = n\n"                                // 9
                         "  busy(60000)\n"                                        // 10
                         "  if n % 10 == 0 then stutter() end\n"                  // 11
                         "  if n == hangAt then while true do end end\n"          // 12
                         "end\n"                                                  // 13
                         "function WindowUpdate() TextOut(10, 10, 'tick') end\n"  // 14
                         "function main() SetTimerInterval(20) TimerStart() end\n"; // 15

const FunctionShare* functionNamed(const std::vector<FunctionShare>& functions, const QByteArray& name)
{
    for (const FunctionShare& row : functions) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Times)

class TestGameProfile : public QObject {
    Q_OBJECT

private:
    static EditorProfiler* profiler() { return FormMain->m_pProfiler; }
    static ProfileView* view() { return FormMain->m_pProfileView; }

    void startGame(const QByteArray& prelude = {})
    {
        QFile file(m_folder->filePath(QStringLiteral("main.lua")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray text = prelude + kGame;
        QCOMPARE(file.write(text), text.size());
        file.close();
        FormMain->SpeedButton7Click();
        QVERIFY(FormScreen->isVisible());
        QVERIFY(EditorProfiler::GameRuns());
    }
    // The editor holds main.lua as saved: the game's lines are its lines.
    void openMainLua()
    {
        FormMain->m_reCode->setTextBytes(kGame.constData());
        FormMain->m_reCode->setModified(false);
        FormMain->m_bUntitled = 0;
        FormMain->m_sFileName = m_folder->filePath(QStringLiteral("main.lua"));
    }
    static void waitForTicks(int ticks)
    {
        const int from = int(globalNumber("ticks"));
        QTRY_VERIFY_WITH_TIMEOUT(globalNumber("ticks") >= from + ticks, 20000);
    }

    QString m_oldDirectory;
    std::unique_ptr<QTemporaryDir> m_folder;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        FormMain->m_bUntitled = 1;
        FormMain->m_sFileName.clear();
        FormMain->m_reCode->setTextBytes("");
    }
    void cleanup()
    {
        FormScreen->Timer1->setEnabled(false);
        FormScreen->hide();
        if (profiler()->profilingGame())
            profiler()->profileEditorText();
        QVERIFY(!ScriptSampler::Running());
        view()->closeView();
        QDir::setCurrent(m_oldDirectory);
    }

    // Each tick holds its calls' time and the paints' after them, until the
    // next tick starts; only the last seconds are kept.
    void tickTimes_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<Times>("kept");
        QTest::addColumn<int>("seen");

        QTest::newRow("calls and paints of two ticks")
            << Steps{{'t', 0},     {'c', 0},     {'C', 5000},  {'p', 6000},  {'P', 7000}, {'c', 8000},
                     {'C', 9000},  {'t', 16000}, {'c', 16000}, {'C', 40000}, {'p', 41000}, {'P', 42500}}
            << Times{{6000, 1000}, {24000, 1500}} << 2;
        QTest::newRow("calls before the first tick belong to none")
            << Steps{{'c', 0}, {'C', 5000}, {'p', 5000}, {'P', 6000}, {'t', 10000}, {'c', 10000}, {'C', 11000}}
            << Times{{1000, 0}} << 1;
        QTest::newRow("a call ended without its start counts nothing")
            << Steps{{'t', 0}, {'C', 3000}, {'c', 4000}, {'C', 4500}} << Times{{500, 0}} << 1;
        Steps eightSeconds;
        for (long long second = 0; second < 8; ++second)
            eightSeconds << Step{'t', second * 1000000} << Step{'c', second * 1000000} << Step{'C', second * 1000000 + 2000};
        QTest::newRow("only the last five seconds are kept")
            << eightSeconds << Times(6, {2000, 0}) << 8;
    }
    void tickTimes()
    {
        QFETCH(Steps, steps);
        QFETCH(Times, kept);
        QFETCH(int, seen);

        FrameRecords records("line");
        play(records, steps);
        Times times;
        for (const FrameTick& tick : records.ticks())
            times << qMakePair(tick.scriptTime, tick.paintTime);
        QCOMPARE(times, kept);
        QCOMPARE(records.ticksSeen(), seen);
    }

    // A tick's top functions are its own samples' hottest, at most five.
    void tickTopFunctions()
    {
        FrameRecords records("line");
        records.addSample({frameOf("before", 1)}, 4); // no tick yet
        records.tickStarted(0);
        const ProfileFrame caller = frameOf("TimerMain", 50);
        records.addSample({frameOf("hot", 10), caller}, 3);
        records.addSample({frameOf("warm", 20), caller}, 1);
        records.tickStarted(16000);
        for (int i = 0; i < 7; ++i)
            records.addSample({frameOf("f", 100 + i), caller}, 1 + i);
        records.finish();

        QCOMPARE(records.ticks().size(), size_t(2));
        const FrameTick& first = records.ticks()[0];
        QCOMPARE(first.samples, 4);
        QCOMPARE(first.top.front().name, QByteArray("hot"));
        QCOMPARE(first.top.front().selfShare, 75.0);
        QVERIFY(functionNamed(first.top, "warm"));
        QVERIFY(!functionNamed(first.top, "before"));
        // The caller holds the tick in its total, never in its self share.
        QCOMPARE(functionNamed(first.top, "TimerMain")->totalShare, 100.0);
        const FrameTick& second = records.ticks()[1];
        QCOMPARE(second.top.size(), size_t(FrameRecords::kTopFunctions));
        QCOMPARE(second.top.front().line, 106);
        QCOMPARE(second.samples, 28);
    }

    // Ctrl+F9 in any window while a game runs profiles its events until it
    // is pressed again; the console's lines meanwhile are not in it.
    void profileRunningGame_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QByteArray>("prelude");

        QTest::newRow("from the editor") << "editor" << QByteArray();
        QTest::newRow("from the console") << "console" << QByteArray();
        QTest::newRow("from the screen") << "screen" << QByteArray();
        QTest::newRow("with the script's count hook")
            << "screen" << QByteArray("hooked = 0 debug.sethook(function() hooked = hooked + 1 end, '', 5000)\n");
    }
    void profileRunningGame()
    {
        QFETCH(QString, window);
        QFETCH(QByteArray, prelude);

        startGame(prelude);
        QWidget* from = window == "editor" ? static_cast<QWidget*>(FormMain->m_reCode)
                        : window == "console" ? static_cast<QWidget*>(FormConsole->m_edInput)
                                              : static_cast<QWidget*>(FormScreen);
        QTest::keyClick(from, Qt::Key_F9, Qt::ControlModifier);
        QVERIFY(profiler()->profilingGame());
        QVERIFY(FormMain->StatusBar1->currentMessage().contains("Ctrl+F9"));
        waitForTicks(25);
        // A console line burns far more than the game meanwhile.
        FormConsole->m_edInput->setText("function consoleBurn() local x = 0 for i = 1, 3000000 do x = x + i end end consoleBurn()");
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        const double hookedBefore = globalNumber("hooked");
        waitForTicks(10);
        QTest::keyClick(from, Qt::Key_F9, Qt::ControlModifier);

        QVERIFY(!profiler()->profilingGame());
        QVERIFY(!ScriptSampler::Running());
        QVERIFY(FormMain->StatusBar1->currentMessage().isEmpty());
        QVERIFY(view()->isVisible());
        QVERIFY(view()->m_frameStrip->isVisible());
        const std::vector<FrameTick>& ticks = view()->m_frameStrip->ticks();
        QVERIFY2(ticks.size() >= 30, qPrintable(QString::number(ticks.size())));
        QVERIFY(view()->m_lblSummary->text().startsWith("Game profile: "));
        QVERIFY(view()->m_tblFunctions->rowCount() > 0);
        QCOMPARE(view()->m_tblFunctions->item(0, ProfileView::NameColumn)->text(), QString("busy"));
        QVERIFY(!view()->tableText().contains("consoleBurn"));
        // The event function goes by its global's name, and the host's C
        // function that called it is not the game's.
        QVERIFY(view()->tableText().contains("\nTimerMain\t"));
        QVERIFY(!view()->tableText().contains("C function"));
        int stutters = 0;
        for (const FrameTick& tick : ticks) {
            QVERIFY(tick.scriptTime > 0);
            if (!FrameRecords::IsStutter(tick))
                continue;
            ++stutters;
            if (tick.samples > 10)
                QVERIFY2(functionNamed(tick.top, "stutter"), qPrintable(QString::number(tick.start)));
        }
        QVERIFY2(stutters >= 2, qPrintable(QString::number(stutters)));
        // Ticks far shorter than a sample add up to samples of their own.
        int shortSamples = 0;
        for (const FrameTick& tick : ticks)
            shortSamples += FrameRecords::IsStutter(tick) ? 0 : tick.samples;
        QVERIFY2(shortSamples > 0, qPrintable(QString::number(ticks.size())));
        // The strip chose the longest tick, a stutter, and lists its functions.
        QVERIFY(FrameRecords::IsStutter(ticks[size_t(view()->m_frameStrip->chosenTick())]));
        QVERIFY(view()->m_lblTick->text().contains("over 16 ms"));
        QVERIFY(view()->m_lstTickFunctions->count() > 0);
        if (!prelude.isEmpty())
            QVERIFY(globalNumber("hooked") > hookedBefore);
        // The game goes on after its profile, unsampled.
        waitForTicks(2);
    }

    // Page Down goes to the next stutter, and its row leads to its line.
    void stripKeysAndRows()
    {
        GameProfile profile;
        profile.ticksSeen = 3;
        for (const long long script : {5000LL, 30000LL, 4000LL, 25000LL}) {
            FrameTick tick;
            tick.scriptTime = script;
            FunctionShare top;
            top.name = "f" + QByteArray::number(script);
            top.line = int(script / 1000);
            top.inText = true;
            top.selfSamples = 1;
            top.selfShare = 100;
            tick.top.push_back(top);
            profile.ticks.push_back(tick);
        }
        view()->showGameProfile(profile);
        FrameStrip* strip = view()->m_frameStrip;
        QCOMPARE(strip->chosenTick(), 1); // the longest
        QTest::keyClick(strip, Qt::Key_PageDown);
        QCOMPARE(strip->chosenTick(), 3);
        QTest::keyClick(strip, Qt::Key_PageDown);
        QCOMPARE(strip->chosenTick(), 3); // none after it
        QTest::keyClick(strip, Qt::Key_Home);
        QCOMPARE(strip->chosenTick(), 0);
        QCOMPARE(strip->accessibleDescription(), FrameStrip::TickText(profile.ticks[0], 0, 4));
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->barLeft(3) + 1, strip->height() / 2));
        QCOMPARE(strip->chosenTick(), 3);
        QSignalSpy chosen(view(), &ProfileView::lineChosen);
        QListWidget* list = view()->m_lstTickFunctions;
        QCOMPARE(list->count(), 1);
        QVERIFY(list->item(0)->text().startsWith("f25000"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toInt(), 25);
    }

    // The heat shows on the editor's text only when it is the saved main.lua.
    void heatOnlyOnMainLua_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("main.lua open") << true;
        QTest::newRow("another text") << false;
    }
    void heatOnlyOnMainLua()
    {
        QFETCH(bool, open);

        startGame();
        if (open)
            openMainLua();
        else
            FormMain->m_reCode->setTextBytes(kGame.constData());
        profiler()->profileEditorText();
        waitForTicks(20);
        profiler()->profileEditorText();
        QCOMPARE(profiler()->heat()->heatShown(), open);
        if (open)
            QCOMPARE(profiler()->heat()->levelAt(4 - 1), HeatMargin::kLevels); // busy's loop
    }

    // A breakpoint in a profiled tick pauses it as ever, Ctrl+F9 meanwhile
    // does not end the profile, and the profile goes on after it.
    void breakpointWhileProfiling()
    {
        startGame();
        openMainLua();
        profiler()->profileEditorText();
        waitForTicks(3);
        EditorDebugger* debugger = FormMain->m_pDebugger;
        debugger->toggleBreakpoint(10 - 1);
        bool paused = false;
        bool stillProfiling = false;
        // The pause is a loop nested in the tick: it is answered from there.
        std::function<void()> answer;
        answer = [&] {
            if (!debugger->isPaused()) {
                QTimer::singleShot(10, answer);
                return;
            }
            paused = true;
            QTest::keyClick(FormMain->m_reCode, Qt::Key_F9, Qt::ControlModifier);
            stillProfiling = profiler()->profilingGame();
            debugger->toggleBreakpoint(10 - 1);
            debugger->continueCall();
        };
        QTimer::singleShot(0, answer);
        QTRY_VERIFY_WITH_TIMEOUT(paused, 10000);
        QVERIFY(stillProfiling);
        waitForTicks(10);
        profiler()->profileEditorText();
        QVERIFY(!profiler()->profilingGame());
        QCOMPARE(view()->m_tblFunctions->item(0, ProfileView::NameColumn)->text(), QString("busy"));
    }

    // Escape stops a tick that hangs while it is profiled; the profile is
    // marked so.
    void escapeWhileProfiling()
    {
        startGame("hangAt = 12\n");
        profiler()->profileEditorText();
        QTimer::singleShot(1500, FormMain->m_reCode, [] { QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape); });
        QTRY_VERIFY_WITH_TIMEOUT(!FormScreen->Timer1->enabled(), 20000);
        QVERIFY(!ScriptCallRunning());
        profiler()->profileEditorText();
        QVERIFY(view()->m_lblSummary->text().contains("1 call stopped"));
        QVERIFY(view()->m_tblFunctions->rowCount() > 0);
    }
};

QTEST_MAIN(TestGameProfile)
#include "tst_gameprofile.moc"
