// The coroutine and debug libraries behave as in the standalone lua5.1
// interpreter, long-call watch and all: the same scripts run through RUN and
// through lua5.1 print the same lines and fail with the same texts.

#include "AppFixture.h"
#include "debugger/DebugHook.h"
#include "debugger/DebugPanel.h"
#include "debugger/EditorDebugger.h"
#include "editor/FormMain.h"
#include "host/ScriptState.h"

#include <QLineEdit>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>

// Runs the same Lua script through the host and through an installed lua5.1 and demands the same
// output lines, so that the host's own hooks and library functions stay unnoticeable to scripts.
// standalone() turns the other interpreter's output into the pane lines the host would show: blue
// for printed text, red for the error. Other tests press Escape from a timer while a script runs,
// or drive the debugger through its pauses. The script state is reset before each row, so whatever
// must carry over from one run to the next is run within a single row.
Q_DECLARE_METATYPE(BreakpointRule)

namespace {

// Shows several values on one line, the same way in both interpreters (this
// system's print gives each argument a line of its own).
const QByteArray kShow = "local function show(...) local t = {} for i = 1, select('#', ...) do"
                         " t[i] = tostring((select(i, ...))) end print(table.concat(t, ' ')) end ";

QByteArrayList textsOf(const PaneLines& lines)
{
    QByteArrayList texts;
    for (const PaneLine& line : lines)
        texts << line.first;
    return texts;
}

// Runs the chunks one after another in one lua5.1 process. A lone chunk is
// run from a file named as RunChunk names its chunks, so positions in error
// texts read the same; several go as -e chunks of one state.
PaneLines standalone(const QByteArrayList& chunks)
{
    QTemporaryDir dir;
    // lua5.1 puts the script's file name before the line number in an error, so a file of this
    // very name gives positions like [string "line"]:1:.
    const QString name = QStringLiteral("[string \"line\"]");
    QStringList arguments;
    if (chunks.size() == 1) {
        QFile file(dir.filePath(name));
        // The file is closed at the end of this block and so is complete on disk before lua5.1
        // starts.
        if (!file.open(QIODevice::WriteOnly) || file.write(chunks[0]) != chunks[0].size())
            return {red("cannot write the script")};
        // The bare name and not the path, as it shows up in the error texts; the working directory
        // set below makes it resolve.
        arguments << name;
    } else {
        // Chunks given with -e run in order in one state and keep their globals, like runs in a
        // host state that is not reset. Their errors would carry another chunk name, so the lists
        // passed here don't raise any.
        for (const QByteArray& chunk : chunks)
            arguments << QStringLiteral("-e") << QString::fromUtf8(chunk);
    }
    QProcess lua;
    lua.setWorkingDirectory(dir.path());
    lua.start(QStringLiteral("lua5.1"), arguments);
    if (!lua.waitForFinished(60000))
        return {red("lua5.1 did not finish")};
    if (lua.exitStatus() == QProcess::CrashExit)
        return {red("lua5.1 crashed")};
    PaneLines lines;
    const QByteArray out = lua.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n'))
        lines << blue(line);
    // The last newline leaves an empty piece behind: "1\n2\n" splits into 1, 2 and an empty one.
    // Without output the single empty piece goes as well.
    if (!lines.isEmpty() && lines.last().first.isEmpty())
        lines.removeLast();
    QByteArray error = lua.readAllStandardError();
    if (!error.isEmpty()) {
        // lua5.1 adds a traceback that the host does not show.
        error = error.left(error.indexOf("\nstack traceback:"));
        error.remove(0, error.indexOf("lua5.1: ") + 8); // the program's name
        // Goes last, since an uncaught error ends the script and nothing is printed after it.
        lines << red(error);
    }
    return lines;
}

} // namespace

class TestPlainLua : public QObject {
    Q_OBJECT

private:
    static void run(const QByteArray& chunk) { RunChunk(FormConsole->m_pLua, chunk.constData(), size_t(chunk.size())); }
    static void escapeAfter(int ms)
    {
        QTimer::singleShot(ms, FormMain->m_reCode, [] { QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape); });
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init() { FormMain->ResetScript(); }

    void sameAsStandalone_data()
    {
        // A row passes when both sides agree, so it holds no expected text. The sieve among them
        // nests a generator for each prime: 168 of them below 1000, the last 997.
        QTest::addColumn<QByteArray>("script");

        // Errors of the library functions: texts, positions, names.
        QTest::newRow("resume of a number") << QByteArray("coroutine.resume(1)");
        // Called from pcall, the function has no name at its call site, which shows in the text of
        // the argument error.
        QTest::newRow("resume with no argument") << QByteArray("local ok, e = pcall(coroutine.resume) show(ok, e)");
        QTest::newRow("wrap of a C function") << QByteArray("coroutine.wrap(print)");
        QTest::newRow("wrap of a number, caught") << QByteArray("show(pcall(coroutine.wrap, 1))");
        QTest::newRow("dead coroutine")
            << QByteArray("local co = coroutine.create(function() end) show(coroutine.resume(co)) show(coroutine.resume(co))");
        QTest::newRow("dead wrapped generator")
            << QByteArray("local g = coroutine.wrap(function() end)\ng()\ng()");
        QTest::newRow("running coroutine resumes itself")
            << QByteArray("local co co = coroutine.create(function() show(coroutine.resume(co)) end) show(coroutine.resume(co))");
        // While b runs, a is neither running nor suspended but normal, which lua5.1 reports in its
        // own words.
        QTest::newRow("normal coroutine")
            << QByteArray("local a, b\na = coroutine.create(function() show(coroutine.resume(b)) end)\n"
                          "b = coroutine.create(function() show(coroutine.resume(a)) end)\nshow(coroutine.resume(a))");
        QTest::newRow("error inside wrap gets the caller's position")
            << QByteArray("local f = coroutine.wrap(function()\nerror('boom')\nend)\nf()");
        // Only a string can take a position in front; the table has to come out as the same
        // object.
        QTest::newRow("error object inside wrap stays an object")
            << QByteArray("local t = {} show(select(2, pcall(coroutine.wrap(function() error(t) end))) == t)");
        QTest::newRow("error inside resume")
            << QByteArray("show(coroutine.resume(coroutine.create(function() local x = nil + 1 end)))");
        // In Lua 5.1 pcall is a C call that a yield can't cross, so the yield fails and pcall
        // catches that.
        QTest::newRow("yield across pcall")
            << QByteArray("show(coroutine.resume(coroutine.create(function() pcall(coroutine.yield, 1) end)))");
        QTest::newRow("yield outside a coroutine") << QByteArray("coroutine.yield(1)");
        // The name in the message comes from the call, here the local variable's.
        QTest::newRow("argument checks of the message's function name")
            << QByteArray("local resume = coroutine.resume\nresume({})");
        // A method call passes t as the first argument, for which lua5.1 has a wording of its own.
        QTest::newRow("method call name") << QByteArray("local t = {r = coroutine.resume}\nt:r()");

        // Values in and out, status, what debug sees of the functions.
        QTest::newRow("values through yield and resume")
            << QByteArray("local co = coroutine.create(function(a, b) show(a, b) local c, d = coroutine.yield(a + b, 'y')"
                          " show(c, d) return 'done', nil, 3 end)\n"
                          "show(coroutine.resume(co, 1, 2)) show(coroutine.status(co))"
                          " show(coroutine.resume(co, 'c')) show(coroutine.status(co))");
        // Nils count as values: the three calls pass three, none and one, so 3 0 1 is shown.
        QTest::newRow("wrap passes every value")
            << QByteArray("local g = coroutine.wrap(function(...) local n = select('#', ...) while true do"
                          " n = select('#', coroutine.yield(n)) end end) show(g(1, nil, nil), g(), g(nil))");
        QTest::newRow("status seen from inside")
            << QByteArray("local co co = coroutine.create(function() show(coroutine.status(co), coroutine.running() == co) end)"
                          " coroutine.resume(co) show(coroutine.running())");
        // A replacement for a library function would give itself away here by its source, its
        // upvalues or its environment.
        QTest::newRow("the functions as debug sees them")
            << QByteArray("for _, f in ipairs{coroutine.resume, coroutine.wrap, coroutine.wrap(function() end)} do"
                          " local i = debug.getinfo(f) local n, v = debug.getupvalue(f, 1)"
                          " show(i.what, i.short_src, i.nups, n, type(v), debug.getupvalue(f, 2), getfenv(f) == _G) end");
        QTest::newRow("names in a traceback")
            << QByteArray("local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co)"
                          " show(debug.traceback(co)) coroutine.wrap(function() show(debug.traceback()) end)()");
        QTest::newRow("many results") << QByteArray("show(select('#', coroutine.wrap(function() return unpack({}, 1, 7000) end)()))");
        // The ends of the int range: from 2^31 - 1 to itself is one value, and stepping past it
        // would overflow. From -10 to 2^31 - 12 are 2^31 - 1 values, the largest count an int
        // holds, which is refused as too many.
        QTest::newRow("unpack ranges")
            << QByteArray("show(unpack({1, 2, 3})) show(unpack({1, 2, 3}, 2)) show(unpack({1, 2, 3}, -1, 1))"
                          " show(select('#', unpack({}, 1, 0))) show(select('#', unpack({}, 2^31 - 1, 2^31 - 1)))"
                          " show(pcall(unpack, {}, 1, 1e6)) show(pcall(unpack, {}, -10, 2^31 - 12))\nunpack()");

        // Nesting depth: each level costs one C level, as in lua5.1.
        QTest::newRow("nested wrap generators (a sieve)")
            << QByteArray("local function numbers(n) return coroutine.wrap(function() for i = 2, n do coroutine.yield(i) end end) end\n"
                          "local function without(p, g) return coroutine.wrap(function() while true do local n = g()"
                          " if n == nil then return end if n % p ~= 0 then coroutine.yield(n) end end end) end\n"
                          "local g, count, last = numbers(1000), 0\n"
                          "while true do local p = g() if p == nil then break end count, last = count + 1, p g = without(p, g) end\n"
                          "show(count, last)");
        // The host enters a chunk one C level below lua5.1's own start, so
        // the depths are shown against that of nested pcalls.
        QTest::newRow("deepest wrap and resume")
            << QByteArray("local function deepest(nest) local depth = 0 local function dive() depth = depth + 1 nest(dive) end"
                          " local ok, e = pcall(dive) return depth, e end\n"
                          "local pcalls, e1 = deepest(function(f) assert(pcall(f)) end)\n"
                          "local wraps, e2 = deepest(function(f) coroutine.wrap(f)() end)\n"
                          "local resumes, e3 = deepest(function(f) local ok, e = coroutine.resume(coroutine.create(f))"
                          " if not ok then error(e, 0) end end)\n"
                          "show(pcalls - wraps, pcalls - resumes, select(2, e2:gsub('%[string \\\"line\\\"%]:3: ', '')) - wraps, e2:sub(-40), e3)");

        // The script's own hooks, also across a long call.
        QTest::newRow("no hook") << QByteArray("show(debug.gethook())");
        QTest::newRow("hook reported as set")
            << QByteArray("local function h() end debug.sethook(h, 'crl', 5) local f, m, c = debug.gethook()"
                          " debug.sethook() show(f == h, m, c) show(debug.gethook())");
        // n adds up line numbers, so an event lost, doubled or given a wrong line changes the sum.
        // The loop jumps back on its own line, which counts as a new line event for each turn.
        QTest::newRow("line hook over a long call")
            << QByteArray("local n = 0 debug.sethook(function(e, l) n = n + l end, 'l')\n"
                          "local x = 0 for i = 1, 12000000 do x = x + i end\n"
                          "local f, m = debug.gethook() debug.sethook() show(n, m)");
        QTest::newRow("call and return hook over a long call")
            << QByteArray("local c, r = 0, 0 debug.sethook(function(e) if e == 'call' then c = c + 1 else r = r + 1 end end, 'cr')\n"
                          "local function f(x) return x + 1 end local x = 0 for i = 1, 2000000 do x = f(x) end\n"
                          "debug.sethook() show(c, r)");
        // With a count of one, n is the number of instructions run, so a single event missed or
        // added would show.
        QTest::newRow("count hook of one over a long call")
            << QByteArray("local n = 0 debug.sethook(function() n = n + 1 end, '', 1)\n"
                          "local x = 0 for i = 1, 3000000 do x = x + i end\n"
                          "debug.sethook() show(n)");
        // Hooks belong to one coroutine: this one counts the lines of co while the main one
        // reports none.
        QTest::newRow("hook of a coroutine")
            << QByteArray("local n = 0 local co = coroutine.create(function() debug.sethook(function() n = n + 1 end, 'l')"
                          " for i = 1, 4000000 do if i % 1000000 == 0 then coroutine.yield() end end end)\n"
                          "while coroutine.resume(co) do end show(n, debug.gethook()) show(debug.gethook(co) ~= nil)");
        // A new coroutine takes over its maker's mask and count, but the script's function stays
        // registered for the coroutine that set it. n tells which events reach it while a million
        // coroutines come and go.
        QTest::newRow("coroutines inherit the hook during a long call")
            << QByteArray("local n = 0 debug.sethook(function() n = n + 1 end, 'l')\n"
                          "local create, resume, wrap, f = coroutine.create, coroutine.resume, coroutine.wrap, function() end\n"
                          "for i = 1, 500000 do resume(create(f)) wrap(f)() end\n"
                          "debug.sethook() show(n)");
        // A turn of the loop is two instructions, the addition and the jump, so 1e8 turns make 2e8
        // and a count of 5e7 fires four times.
        QTest::newRow("count hook over a long call")
            << QByteArray("local n = 0 debug.sethook(function() n = n + 1 end, '', 5e7)\n"
                          "local x = 0 for i = 1, 1e8 do x = x + i end\n"
                          "debug.sethook() show(n)");
        QTest::newRow("count hook of 1e7 over a long call")
            << QByteArray("local n = 0 debug.sethook(function() n = n + 1 end, '', 1e7)\n"
                          "local x = 0 for i = 1, 3e7 do x = x + i end\n"
                          "debug.sethook() show(n)");
        QTest::newRow("count hook of 1000 over a long call")
            << QByteArray("local n = 0 debug.sethook(function() n = n + 1 end, '', 1000)\n"
                          "local x = 0 for i = 1, 6e7 do x = x + i end debug.sethook() show(n)");
        QTest::newRow("count and line hook over a long call")
            << QByteArray("local c, l = 0, 0 debug.sethook(function(e) if e == 'count' then c = c + 1 else l = l + 1 end end, 'l', 1000)\n"
                          "local x = 0 for i = 1, 3e6 do x = x + i end\n"
                          "debug.sethook() show(c, l)");
        // The count set inside co has to go on where it was after each of the 20 yields, and
        // gethook has to report it still for the dead coroutine.
        QTest::newRow("count hook of a coroutine across its yields")
            << QByteArray("local n = 0 local co = coroutine.create(function() debug.sethook(function() n = n + 1 end, '', 1000)"
                          " for i = 1, 2e7 do if i % 1e6 == 0 then coroutine.yield() end end end)\n"
                          "while coroutine.resume(co) do end local f, m, c = debug.gethook(co) show(n, type(f), m, c)");
        // Each loop runs long enough for the watch to wake many times.
        QTest::newRow("gethook never shows the watch's hook")
            << QByteArray("local bad, t = 0, os.clock() while os.clock() - t < 0.45 do local f, m, c = debug.gethook()"
                          " if f ~= nil or m ~= '' or c ~= 0 then bad = bad + 1 end end show(bad)");
        // 2^31 - 1 instructions are not reached in 0.45 s, so h stays quiet and what counts is
        // that gethook reports it unchanged.
        QTest::newRow("gethook of a count hook never shows the watch's")
            << QByteArray("local h = function() end debug.sethook(h, '', 2^31 - 1) local bad, t = 0, os.clock()"
                          " while os.clock() - t < 0.45 do local f, m, c = debug.gethook()"
                          " if f ~= h or m ~= '' or c ~= 2^31 - 1 then bad = bad + 1 end end debug.sethook() show(bad)");
        // The expected answer is nil with mask l: the mask is inherited, the function is not. made
        // is shown as a comparison, because the number itself depends on the speed of the machine.
        QTest::newRow("gethook in coroutines made during a long call")
            << QByteArray("local h = function() end debug.sethook(h, 'l') local bad, made, t = 0, 0, os.clock()\n"
                          "while os.clock() - t < 0.45 do made = made + 1 local co = coroutine.create(function() local f, m, c = debug.gethook()"
                          " if f ~= nil or m ~= 'l' or c ~= 0 then bad = bad + 1 end end) coroutine.resume(co)\n"
                          "local f, m, c = debug.gethook(co) if f ~= nil or m ~= 'l' or c ~= 0 then bad = bad + 1 end end\n"
                          "debug.sethook() show(bad, made > 1000)");
        // Now a count is inherited along with the mask, and gethook inside the coroutine has to
        // name the script's 2^31 - 1.
        QTest::newRow("gethook in coroutines made under a count hook")
            << QByteArray("local h = function() end debug.sethook(h, 'r', 2^31 - 1) local bad, t = 0, os.clock()\n"
                          "while os.clock() - t < 0.45 do coroutine.wrap(function() local f, m, c = debug.gethook()"
                          " if f ~= nil or m ~= 'r' or c ~= 2^31 - 1 then bad = bad + 1 end end)() end\n"
                          "debug.sethook() show(bad)");
        // Shows an average, since the two interpreters make different numbers of coroutines: 3000
        // turns of an empty loop, one instruction each, at a count of 100 give about 30.
        QTest::newRow("hooks set inside coroutines made during a long call")
            << QByteArray("local total, made, t = 0, 0, os.clock()\n"
                          "while os.clock() - t < 0.45 do made = made + 1 coroutine.wrap(function() local n = 0"
                          " debug.sethook(function() n = n + 1 end, '', 100) for i = 1, 3000 do end debug.sethook()"
                          " total = total + n end)() end\n"
                          "show(total / made)");
        // The long second line comes first, so the error is raised by a hook that has lived
        // through a long call.
        QTest::newRow("hook raising an error") << QByteArray("debug.sethook(function(e, l) if l == 3 then error('hooked') end end, 'l')\n"
                                                             "local x = 0 for i = 1, 4000000 do x = x + i end\n"
                                                             "x = 1");
    }
    void sameAsStandalone()
    {
        QFETCH(QByteArray, script);
        // kShow has no line break, so line numbers in the script stay as written.
        const QByteArray chunk = kShow + script;
        run(chunk);
        const PaneLines lines = editorLines();
        const PaneLines expected = standalone({chunk});
        // Texts first and colours after, so a failure names the words when those differ.
        QCOMPARE(textsOf(lines), textsOf(expected));
        QCOMPARE(lines, expected);
    }

    void refusedWhereStandaloneCrashes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("shown");
        // From 0 to 2^31 - 1 are 2^31 values, one more than an int can hold.
        QTest::newRow("unpack from 0 to 2^31 - 1")
            << QByteArray("show(pcall(unpack, {}, 0, 2^31 - 1))") << QByteArray("false too many results to unpack");
        // All 2^32 integers: a 32-bit count of them wraps round to 0.
        QTest::newRow("unpack of the whole integer range")
            << QByteArray("show(pcall(unpack, {}, -2^31, 2^31 - 1))") << QByteArray("false too many results to unpack");
        // Called from Lua and not from pcall, so the message carries a position.
        QTest::newRow("unpack uncaught") << QByteArray("unpack({}, 0, 2^31 - 1)")
                                         << QByteArray("[string \"line\"]:1: too many results to unpack");
    }
    void refusedWhereStandaloneCrashes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, shown);
        const QByteArray chunk = kShow + script;
        QCOMPARE(standalone({chunk}), PaneLines{red("lua5.1 crashed")});
        run(chunk);
        QCOMPARE(textsOf(editorLines()), QByteArrayList{shown});
    }

    void hookOfOneRunFiresInTheNext_data()
    {
        QTest::addColumn<QByteArray>("set");
        QTest::addColumn<QByteArray>("steps"); // enough for a long call
        QTest::newRow("line hook") << QByteArray("n = 0 debug.sethook(function() n = n + 1 end, 'l')") << QByteArray("12e6");
        // Its count goes on from one run to the next, as between lua5.1's -e chunks.
        QTest::newRow("count hook") << QByteArray("n = 0 debug.sethook(function() n = n + 1 end, '', 999983)")
                                    << QByteArray("1e8");
    }
    void hookOfOneRunFiresInTheNext()
    {
        // The state persists between runs, and so does its hook, even when a
        // run was long enough for the watch to wake.
        QFETCH(QByteArray, set);
        QFETCH(QByteArray, steps);
        // Four runs of one state: set the hook, run long, run on with it, then read it and print.
        // Each value has its own print, since a print of several would come out as several lines
        // here and as one in lua5.1.
        const QByteArrayList chunks{
            set,
            "local x = 0 for i = 1, " + steps + " do x = x + i end",
            "for i = 1, 700000 do end",
            "local f, m, c = debug.gethook() debug.sethook() print(n) print(m) print(c)",
        };
        QString statusSeen;
        // The timer's context object. It goes when the function returns, so the timer can't write
        // to statusSeen after that.
        QObject scope;
        QTimer::singleShot(300, &scope, [&] { statusSeen = FormMain->statusBar()->currentMessage(); });
        for (const QByteArray& chunk : chunks)
            run(chunk);
        // Without a call long enough for the status message the comparison would pass and say
        // nothing about the watch.
        QVERIFY2(statusSeen.contains("Escape"), "the middle run was not long");
        QCOMPARE(editorLines(), standalone(chunks));
    }

    // A count hook set in one run goes on with its exact count when a
    // breakpoint set between runs puts the debugger's hook over it, and when
    // clearing them takes it off again.
    void countHookGoesOnUnderTheDebuggerComingAndGoing()
    {
        // The loops take two instructions a turn, so the first 1000 turns fire the hook some 285
        // times and leave part of a count of 7 over. The next run has to go on from there; a count
        // begun anew at a change of hooks would fire at other instructions.
        const QByteArrayList chunks{
            "n = 0 debug.sethook(function() n = n + 1 end, '', 7) local x = 0 for i = 1, 1000 do x = x + i end",
            "local x = 0 for i = 1, 3001 do x = x + i end",
            "local x = 0 for i = 1, 2003 do x = x + i end",
            "debug.sethook() print(n)",
        };
        EditorDebugger* debugger = FormMain->m_pDebugger;
        // A breakpoint needs a line in the editor. The chunks don't come from this text, so the
        // one on its second line is never reached; it just brings the debugger's hook in.
        FormMain->m_reCode->setTextBytes("local function never()\n  return 1\nend\n");
        run(chunks[0]);
        debugger->toggleBreakpoint(1);
        run(chunks[1]);
        // Takes the debugger's hook off again between two runs, while the script's count hook
        // stays set.
        debugger->clearBreakpoints();
        run(chunks[2]);
        run(chunks[3]);
        QCOMPARE(editorLines(), standalone(chunks));
    }

    void escapeStops_data()
    {
        QTest::addColumn<QByteArray>("loop");
        QTest::newRow("resumed coroutine") << QByteArray("coroutine.resume(coroutine.create(function() while true do end end))");
        QTest::newRow("nested coroutines")
            << QByteArray("coroutine.wrap(function() coroutine.wrap(function() while true do pcall(error) end end)() end)()");
        // If resume could turn the stop into a plain result, the loop would just start the next
        // coroutine.
        QTest::newRow("coroutine that catches its resumes")
            << QByteArray("while true do coroutine.resume(coroutine.create(function() while true do end end)) end");
        // spin was made by an earlier call, before this one had a watch to hand on.
        QTest::newRow("coroutine of an earlier run") << QByteArray("coroutine.resume(spin)");
        // Lua has room for one hook in a coroutine, and here the script has taken it.
        QTest::newRow("line-hooked call") << QByteArray("debug.sethook(function() end, 'l') while true do end");
        // Lua calls no hook while a hook runs, and the pcall in it would swallow an error raised
        // there.
        QTest::newRow("hook that catches errors")
            << QByteArray("debug.sethook(function() pcall(error) end, 'l', 1) while true do end");
        QTest::newRow("hooked coroutine")
            << QByteArray("coroutine.wrap(function() debug.sethook(function() end, 'c') while true do math.abs(1) end end)()");
        // The script's count is far off; the stop must not wait for it.
        QTest::newRow("count-hooked call") << QByteArray("debug.sethook(function() end, '', 2^31 - 1) while true do end");
        QTest::newRow("count-hooked coroutine")
            << QByteArray("coroutine.wrap(function() debug.sethook(function() end, '', 1e9) while true do end end)()");
        QTest::newRow("count and line hook") << QByteArray("debug.sethook(function() end, 'l', 2^31 - 1) while true do end");
        QTest::newRow("gethook in a loop") << QByteArray("while true do debug.gethook() end");
        // The loop runs in the error handler, while the error is still being dealt with.
        QTest::newRow("xpcall handler that loops") << QByteArray("xpcall(error, function() while true do end end)");
        // Raised as an error, the stop would call this handler, which loops in its turn.
        QTest::newRow("xpcall handler of a stopped call")
            << QByteArray("xpcall(function() while true do end end, function() while true do end end)");
        QTest::newRow("xpcall handler inside a coroutine")
            << QByteArray("coroutine.wrap(function() xpcall(error, function() while true do end end) end)()");
    }
    void escapeStops()
    {
        QFETCH(QByteArray, loop);
        run("spin = coroutine.create(function() while true do end end)");
        QElapsedTimer sinceEscape;
        QTimer::singleShot(400, FormMain->m_reCode, [&] {
            sinceEscape.start();
            QTest::keyClick(FormMain->m_reCode, Qt::Key_Escape);
        });
        run(loop);
        QCOMPARE(editorLines(), PaneLines{red("Script stopped.")});
        // A hang, not a speed: a count hook once held the stop back for 10 s.
        QVERIFY2(sinceEscape.elapsed() < 3000, qPrintable(QString::number(sinceEscape.elapsed())));
        // Some rows leave a hook set, which would otherwise stay on for this run.
        run("debug.sethook() print('after')");
        QCOMPARE(editorLines().last(), blue("after"));
    }

    void hookKeptAfterAStoppedCall()
    {
        escapeAfter(400);
        run("hook = function() end debug.sethook(hook, 'l') while true do end");
        run("local f, m = debug.gethook() print(f == hook) print(m)");
        QCOMPARE(editorLines(), (PaneLines{red("Script stopped."), blue("true"), blue("l")}));
    }

    // A count hook of the script's fires after as many instructions as in
    // lua5.1 while the debugger has breakpoints set, decides conditions,
    // pauses and steps: its hooks never restart the count, and conditions
    // run where they count nothing.
    void countHookKeepsItsCountWhileDebugging_data()
    {
        QTest::addColumn<QList<int>>("lines");
        // Q_DECLARE_METATYPE above is what lets a rule travel in a column.
        QTest::addColumn<BreakpointRule>("rule");  // of the first line's breakpoint
        QTest::addColumn<QString>("steps");        // at the first pause: o over, i into, u out
        QTest::addColumn<QString>("watch");        // added at the first pause
        QTest::addColumn<QString>("consoleLine");  // entered at each pause
        QTest::addColumn<QByteArray>("logged");    // printed by the log message, a line each
        QTest::addColumn<int>("pauses");
        const auto when = [](const QByteArray& condition) {
            BreakpointRule rule;
            rule.condition = condition;
            return rule;
        };
        // Lua code in each, a loop whose length puts a drift out of step
        // with the script's count of 7.
        const auto busy = [](int n) {
            // Written as one expression, so it fits in a condition, a watch or a log message.
            // busy(3) gives 1 + 2 + 3 = 6.
            return QString("(function() local s = 0 for k = 1, %1 do s = s + k end return s end)()").arg(n);
        };
        BreakpointRule logs;
        // Logs at the fifth hit, when i is 5, and does not pause.
        logs.hitCount = 5;
        logs.logMessage = "i = {i}, s = {" + busy(3).toUtf8() + "}";
        // Every 1000th hit instead: in 3000 calls of f that is at i = 1000, 2000 and 3000.
        BreakpointRule logsOften = logs;
        logsOften.hitCount = 1000;
        logsOften.everyNth = true;
        QTest::newRow("breakpoint in a function never run") << QList<int>{4} << when({}) << QString() << QString() << QString() << QByteArray() << 0;
        QTest::newRow("a false condition decided in the hook") << QList<int>{7} << when("i < 0") << QString() << QString() << QString() << QByteArray() << 0;
        QTest::newRow("a condition its chunk decides, one pause") << QList<int>{7} << when("i + 0 == 700") << QString() << QString() << QString() << QByteArray() << 1;
        // The condition pauses once, then each of the six steps leads to another pause: seven, and
        // at the last the script goes on.
        QTest::newRow("stepping over, into and out") << QList<int>{11} << when("i == 5") << QString("ooiuoo") << QString() << QString() << QByteArray() << 7;
        QTest::newRow("a watch, evaluated at each step") << QList<int>{11} << when("i == 5") << QString("oo") << QString("x + f(1) + " + busy(11)) << QString() << QByteArray() << 3;
        // Runs at both pauses, first in f and, after stepping out, in the loop. s - s is 0, so i
        // keeps its value and the script its course.
        QTest::newRow("a console line in the paused frame") << QList<int>{7} << when("i == 9") << QString("u") << QString() << QString("local s = " + busy(20) + " i = i + s - s") << QByteArray() << 2;
        QTest::newRow("a log message") << QList<int>{7} << logs << QString() << QString() << QString() << QByteArray("i = 5, s = 6") << 0;
        QTest::newRow("a log message printed again, as it was compiled") << QList<int>{7} << logsOften << QString() << QString() << QString()
            << QByteArray("i = 1000, s = 6\ni = 2000, s = 6\ni = 3000, s = 6") << 0;
    }
    void countHookKeepsItsCountWhileDebugging()
    {
        QFETCH(QList<int>, lines);
        QFETCH(BreakpointRule, rule);
        QFETCH(QString, steps);
        QFETCH(QString, watch);
        QFETCH(QString, consoleLine);
        QFETCH(QByteArray, logged);
        QFETCH(int, pauses);
        const QByteArray text = "local n = 0\n"                                     // 1
                                "debug.sethook(function() n = n + 1 end, '', 7)\n"  // 2
                                "local function never()\n"                          // 3
                                "  return 1\n"                                      // 4
                                "end\n"                                             // 5
                                "local function f(i)\n"                             // 6
                                "  return i * 2\n"                                  // 7
                                "end\n"                                             // 8
                                "local x = 0\n"                                     // 9
                                "for i = 1, 3000 do\n"                              // 10
                                "  x = x + f(i)\n"                                  // 11
                                "end\n"                                             // 12
                                "debug.sethook()\n"                                 // 13
                                "print(n)\n";                                       // 14
        EditorDebugger* debugger = FormMain->m_pDebugger;
        FormMain->m_reCode->setTextBytes(text.constData());
        for (int line : lines)
            debugger->toggleBreakpoint(line - 1);
        debugger->setBreakpointRule(lines.first() - 1, rule);
        // Counts the pauses and picks the letter of steps for the current one.
        int next = 0;
        QStringList watched;
        // The lambda holds references to locals, so the connection is cut before the function
        // returns.
        auto connection = connect(debugger, &EditorDebugger::pauseStarted, this, [&] {
            // Put off by a zero timer, so the debugger is done with announcing the pause before
            // the test acts on it; the event loop of the pause runs it.
            QTimer::singleShot(0, [&] {
                DebugPanel* panel = debugger->panel();
                if (!watch.isEmpty() && next == 0) {
                    panel->watchInput()->setText(watch);
                    QTest::keyClick(panel->watchInput(), Qt::Key_Return);
                }
                if (!watch.isEmpty())
                    watched << panel->watch()->topLevelItem(0)->text(2);
                if (!consoleLine.isEmpty()) {
                    FormConsole->m_edInput->setText(consoleLine);
                    QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
                }
                // When the letters run out the script goes on to its next breakpoint or its end.
                const QChar step = next < steps.size() ? steps.at(next) : QChar('c');
                // Moved on before the step, since the pause it leads to reads the next letter.
                ++next;
                if (step == 'o')
                    debugger->stepOver();
                else if (step == 'i')
                    debugger->stepInto();
                else if (step == 'u')
                    debugger->stepOut();
                else
                    debugger->continueCall();
            });
        });
        FormMain->RunScript();
        disconnect(connection);
        debugger->clearBreakpoints();
        QCOMPARE(next, pauses);
        if (!watch.isEmpty())
            QCOMPARE(watched, QStringList(pauses, QStringLiteral("number")));
        PaneLines expected = standalone({text});
        if (!logged.isEmpty()) {
            const QList<QByteArray> lines = logged.split('\n');
            // From the last to the first, so that prepending leaves them in order, ahead of the
            // script's own print at the end.
            for (qsizetype k = lines.size(); k-- > 0;)
                expected.prepend(blue(lines[k]));
        }
        QCOMPARE(editorLines(), expected);
    }
};

QTEST_MAIN(TestPlainLua)
#include "tst_plainlua.moc"
