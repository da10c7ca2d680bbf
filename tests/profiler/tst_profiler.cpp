// The sampler: the shares of a fixture whose functions take known parts of
// the time, in the main thread and in coroutines, under the script's own
// hooks and a breakpoint; C functions counted for the Lua line that called
// them; runs too short to profile, and runs ended by an error or Escape.

#include "AppFixture.h"
#include "debugger/EditorDebugger.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "profiler/ProfileRun.h"
#include "profiler/ScriptSampler.h"

#include <QElapsedTimer>

#include <lua.hpp>

namespace {

// Three functions of the same loop, run 70, 20 and 10 times as long, in
// rounds; the loops are on lines 3, 6 and 9.
QByteArray sharesFixture(int scale, bool inCoroutine)
{
    const QByteArray n = QByteArray::number(scale);
    QByteArray text = "local x = 0\n"                                               // 1
                      "local function seventy()\n"                                  // 2
                      "  for i = 1, 70 * " + n + " do x = x + i end\n"               // 3
                      "end\n"                                                       // 4
                      "local function twenty()\n"                                   // 5
                      "  for i = 1, 20 * " + n + " do x = x + i end\n"               // 6
                      "end\n"                                                       // 7
                      "local function ten()\n"                                      // 8
                      "  for i = 1, 10 * " + n + " do x = x + i end\n"               // 9
                      "end\n"                                                       // 10
                      "local function all()\n"                                      // 11
                      "  for r = 1, 10 do seventy() twenty() ten() end\n"            // 12
                      "end\n";                                                      // 13
    text += inCoroutine ? "coroutine.wrap(all)()\n" : "all()\n";                   // 14
    return text;
}

constexpr int kScale = 30000; // some 0.2 to 0.4 s of Lua, far more under the sanitizers

const FunctionShare* functionNamed(const ProfileReport& report, const QByteArray& name)
{
    for (const FunctionShare& row : report.functions) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

const FunctionShare* functionAt(const ProfileReport& report, int line)
{
    for (const FunctionShare& row : report.functions) {
        if (row.inText && row.line == line)
            return &row;
    }
    return nullptr;
}

const LineShare* lineOf(const ProfileReport& report, int line)
{
    for (const LineShare& share : report.lines) {
        if (share.line == line)
            return &share;
    }
    return nullptr;
}

// The fixture's functions and the shares of the time they take.
struct ExpectedShare {
    const char* name;
    double share;
    int line;
};
constexpr ExpectedShare kExpectedShares[] = {{"seventy", 70, 2}, {"twenty", 20, 5}, {"ten", 10, 8}};
constexpr double kShareTolerance = 5;

bool sharesNear(const ProfileReport& report)
{
    for (const auto& [name, share, line] : kExpectedShares) {
        const FunctionShare* row = functionNamed(report, name);
        if (!row || qAbs(row->selfShare - share) > kShareTolerance)
            return false;
    }
    return true;
}

// Every function's self share, for a failure's message.
QByteArray tableOf(const ProfileReport& report)
{
    QByteArray table;
    for (const FunctionShare& row : report.functions)
        table += " " + row.name + ":" + QByteArray::number(row.line) + "=" + QByteArray::number(row.selfShare, 'f', 1);
    return table;
}

} // namespace

Q_DECLARE_METATYPE(ProfileEnd)

class TestProfiler : public QObject {
    Q_OBJECT

private:
    static ProfileReport profile(const QByteArray& text)
    {
        return ProfileChunk(FormConsole->m_pLua, text.constData(), size_t(text.size()));
    }
    static void run(const QByteArray& text) { RunChunk(FormConsole->m_pLua, text.constData(), size_t(text.size())); }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init() { FormMain->ResetScript(); }
    void cleanup() { QVERIFY(!ScriptSampler::Running()); }

    // The time the user spends in a debugger's pause is not the paused
    // line's: the profile after it holds only what the script ran.
    void aPauseIsNoTimeOfTheScript()
    {
        const QByteArray text = "local function quick()\n"                      // 1
                                "  local x = 0 for i = 1, 3e5 do x = x + i end\n" // 2
                                "  return x\nend\n"                               // 3-4
                                "quick()\n"                                       // 5
                                "local stop = 1\n"                                // 6
                                "quick()\n";                                      // 7
        FormMain->m_reCode->setTextBytes(text);
        const ScriptOriginScope origin(ScriptOrigin::EditorText);
        const int unpaused = profile(text).samples;
        EditorDebugger* debugger = FormMain->m_pDebugger;
        debugger->toggleBreakpoint(6 - 1);
        auto connection = connect(debugger, &EditorDebugger::pauseStarted, this, [debugger] {
            QTimer::singleShot(0, [debugger] {
                // A busy pause: the panel, the user's typing.
                QElapsedTimer busy;
                busy.start();
                volatile double sink = 0;
                while (busy.elapsed() < 300)
                    sink = sink + 1;
                debugger->continueCall();
            });
        });
        const ProfileReport report = profile(text);
        disconnect(connection);
        debugger->clearBreakpoints();
        // The pause alone would be some 300 samples.
        QVERIFY2(report.samples < 2 * unpaused + 100,
                 qPrintable(QString("%1 samples against %2 unpaused").arg(report.samples).arg(unpaused)));
    }

    void selfShares_data()
    {
        QTest::addColumn<QByteArray>("prelude");
        QTest::addColumn<bool>("inCoroutine");
        QTest::addColumn<int>("breakpointLine"); // 0: none

        QTest::newRow("main thread") << QByteArray() << false << 0;
        QTest::newRow("coroutine") << QByteArray() << true << 0;
        QTest::newRow("script's count hook")
            << QByteArray("counted = 0 debug.sethook(function() counted = counted + 1 end, '', 7777) ") << false << 0;
        QTest::newRow("script's call hook in a coroutine")
            << QByteArray("calls = 0 debug.sethook(function() calls = calls + 1 end, 'c') ") << true << 0;
        QTest::newRow("breakpoint never reached") << QByteArray() << false << 16;
    }
    void selfShares()
    {
        QFETCH(QByteArray, prelude);
        QFETCH(bool, inCoroutine);
        QFETCH(int, breakpointLine);

        // The prelude goes on the first line; a line that is never run
        // follows the fixture.
        const QByteArray text = sharesFixture(kScale, inCoroutine) + "if x < 0 then\n  print(x)\nend\n";
        FormMain->m_reCode->setTextBytes(text.constData());
        if (breakpointLine)
            FormMain->m_pDebugger->toggleBreakpoint(breakpointLine - 1);
        // The prelude's hook sees the same events with the profiler as without.
        double countedAlone = 0;
        if (!prelude.isEmpty()) {
            run(prelude + text + "debug.sethook()\n");
            countedAlone = globalNumber("counted") + globalNumber("calls");
            FormMain->ResetScript();
        }
        ProfileReport report = profile(prelude + text + "debug.sethook()\n");
        // The shares are of the machine's time as well: a run that a burst
        // of other processes skewed is measured once more before it counts.
        if (!sharesNear(report)) {
            qWarning("shares off, measured again:%s", tableOf(report).constData());
            report = profile(prelude + text + "debug.sethook()\n");
        }
        if (breakpointLine)
            FormMain->m_pDebugger->toggleBreakpoint(breakpointLine - 1);

        QCOMPARE(report.end, ProfileEnd::Completed);
        QVERIFY(!report.tooShort);
        QVERIFY2(report.samples >= 100, qPrintable(QString::number(report.samples)));
        const QByteArray table = tableOf(report);
        for (const auto& [name, share, line] : kExpectedShares) {
            const FunctionShare* row = functionNamed(report, name);
            QVERIFY2(row, name);
            QVERIFY2(qAbs(row->selfShare - share) <= kShareTolerance,
                     qPrintable(QByteArray(name) + ": " + QByteArray::number(row->selfShare) + ";" + table));
            QVERIFY(row->inText);
            QCOMPARE(row->line, line);
            qInfo("%s: %.1f %% self", name, row->selfShare);
        }
        QCOMPARE(report.functions.front().name, QByteArray("seventy"));
        QCOMPARE(report.functions.front().line, 2);
        // Each function's loop line holds its time.
        QVERIFY(lineOf(report, 3) && lineOf(report, 3)->share >= 65);
        QVERIFY(lineOf(report, 6) && lineOf(report, 9));
        QVERIFY(lineOf(report, 3)->samples > lineOf(report, 6)->samples);
        QVERIFY(lineOf(report, 6)->samples > lineOf(report, 9)->samples);
        // all() holds them all in its total, never in its self share; so
        // does the main chunk, also when all() runs in a coroutine that the
        // chunk resumed.
        const FunctionShare* all = functionAt(report, 11);
        QVERIFY(all);
        QVERIFY(all->selfShare < 5);
        QVERIFY2(all->totalShare > 95, qPrintable(QString::number(all->totalShare)));
        const FunctionShare* chunk = functionNamed(report, "main chunk");
        QVERIFY(chunk);
        QVERIFY2(chunk->totalShare > 95, qPrintable(QString::number(chunk->totalShare)));
        if (!prelude.isEmpty())
            QCOMPARE(globalNumber("counted") + globalNumber("calls"), countedAlone);
        QCOMPARE(report.hottestLineSamples(), lineOf(report, 3)->samples);
    }

    // Time in a C function goes to the Lua function and line that called it.
    void cFunctionsCountForTheirLine()
    {
        const QByteArray text = "local function build()\n"                              // 1
                                "  for i = 1, 400 do\n"                                  // 2
                                "    local s = string.rep('ab', 50000)\n"                // 3
                                "  end\n"                                                // 4
                                "end\n"                                                  // 5
                                "local function count()\n"                               // 6
                                "  local x = 0\n"                                        // 7
                                "  for i = 1, 3000000 do x = x + i end\n"                // 8
                                "end\n"                                                  // 9
                                "local t0 = os.clock() build() local t1 = os.clock()\n"  // 10
                                "count() local t2 = os.clock()\n"                        // 11
                                "buildShare = 100 * (t1 - t0) / (t2 - t0)\n";            // 12
        const ProfileReport report = profile(text);
        QVERIFY(!report.tooShort);
        const FunctionShare* build = functionNamed(report, "build");
        QVERIFY(build);
        const double expected = globalNumber("buildShare");
        qInfo("build: %.1f %% self, %.1f %% by os.clock", build->selfShare, expected);
        QVERIFY2(qAbs(build->selfShare - expected) <= 5,
                 qPrintable(QString("%1 against %2").arg(build->selfShare).arg(expected)));
        // The line of the call holds the most of the function's time.
        QVERIFY(lineOf(report, 3));
        QVERIFY2(lineOf(report, 3)->samples * 2 > build->selfSamples,
                 qPrintable(QString("%1 of %2").arg(lineOf(report, 3)->samples).arg(build->selfSamples)));
        QVERIFY(!functionNamed(report, "rep")); // no C function in the table: never on top
    }

    void tooShortToProfile()
    {
        const ProfileReport report = profile("local x = 0 for i = 1, 1000 do x = x + i end");
        QCOMPARE(report.end, ProfileEnd::Completed);
        QVERIFY(report.tooShort);
        QVERIFY(report.lines.empty());
        QVERIFY(report.functions.empty());
    }

    // A run that ends early keeps the shares of what it ran.
    void endedEarly_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<ProfileEnd>("end");

        QTest::newRow("error") << QByteArray("error('no more')\n") << false << ProfileEnd::Failed;
        QTest::newRow("Escape") << QByteArray("while true do x = x + 1 end\n") << true << ProfileEnd::Stopped;
    }
    void endedEarly()
    {
        QFETCH(QByteArray, ending);
        QFETCH(bool, escape);
        QFETCH(ProfileEnd, end);

        if (escape)
            QTimer::singleShot(1500, FormMain->m_reCode, [] { QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape); });
        const ProfileReport report = profile(sharesFixture(kScale, false) + ending);
        QCOMPARE(report.end, end);
        QVERIFY(!report.tooShort);
        QVERIFY(functionNamed(report, "seventy"));
        QVERIFY(!report.lines.empty());
        QVERIFY(!ScriptCallRunning());
    }
};

QTEST_MAIN(TestProfiler)
#include "tst_profiler.moc"
