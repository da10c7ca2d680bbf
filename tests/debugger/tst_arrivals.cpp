// A breakpoint is counted to instead of looked for at every line: which
// functions may be counted, and that no pass of such a breakpoint is missed
// where the count could be turned aside (tests, loops, calls, returns,
// metamethods, errors, coroutines, finalisers, the watch's wakes).

#include "debugger/ArrivalPlan.h"
#include "debugger/DebugHook.h"
#include "debugger/FrameInspector.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <QMap>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Counts the pauses by line and goes on.
class CountingHandler : public PauseHandler {
public:
    // Keyed by the line number the pause reports, which is compared as it is with the hook's
    // currentline. A line that never paused has no key, so comparing two such maps checks which
    // lines paused as well as how often.
    QMap<int, int> pauses;
    void followBreakpoints() override {}
    bool runsEditorText(ScriptOrigin origin) override { return origin == ScriptOrigin::EditorText; }
    ResumeAction paused(int line, const QByteArray&, FrameInspector&) override
    {
        // The index operator puts in a 0 at a line's first pause and then counts it, so no line
        // needs setting up beforehand.
        ++pauses[line];
        return {};
    }
};

// How many times the line hook begins each of lines in text, run on a
// plain state of its own: what the breakpoints' pauses must be.
QMap<int, int> lineEvents(const QByteArray& text, const QList<int>& lines)
{
    // What the hook needs on each event: the lines asked about, and the tally so far. Lines
    // outside the list are dropped, so the tally can be compared directly with the pauses of
    // breakpoints on the same lines.
    struct Counter {
        QList<int> lines;
        QMap<int, int> events;
    };
    // Lives on this function's stack and is reached from Lua by bare pointer, so it has to outlast
    // the state; it does, as the state is closed before the return.
    Counter mine{lines, {}};
    // The hook's only way to it: the registry.
    lua_State* L = luaL_newstate();
    // The texts use pairs, pcall, coroutine, setmetatable, newproxy and more, so without the
    // libraries most of them would end in an error and give no reference.
    luaL_openlibs(L);
    // A lua_Hook is a plain function pointer, so the lambda can capture nothing. The registry is
    // shared by a state's coroutines, so the hook finds the counter also when it is called with a
    // coroutine's own lua_State.
    lua_pushlightuserdata(L, &mine);
    lua_setfield(L, LUA_REGISTRYINDEX, "lineEvents");
    // Set before the text is loaded and run: a coroutine takes over the hook of the thread that
    // makes it, so those the text makes are counted too.
    lua_sethook(
        L,
        [](lua_State* L, lua_Debug* ar) {
            // The L here is the hook's own parameter, the thread that is running, which may be a
            // coroutine and not the state made above.
            lua_getfield(L, LUA_REGISTRYINDEX, "lineEvents");
            auto* counter = static_cast<Counter*>(lua_touserdata(L, -1));
            lua_pop(L, 1);
            // Lua begins a line when it comes to it from another line and also when it jumps back
            // along the same one. A loop written on a single line therefore counts again at each
            // jump back, while a jump forward within the line adds nothing.
            if (counter->lines.contains(ar->currentline))
                ++counter->events[ar->currentline];
        },
        LUA_MASKLINE, 0);
    // The second half runs only if the text compiled, so ran is false for a syntax error as well
    // as for an error that leaves the main chunk uncaught.
    const bool ran = luaL_loadbuffer(L, text.constData(), std::size_t(text.size()), "=ref") == 0
        && lua_pcall(L, 0, 0, 0) == 0;
    // Closing collects whatever is left and runs its finalisers. The tally is read after that, and
    // the counter is still alive if a hook should reach it on the way.
    lua_close(L);
    // An empty map is a good answer, that none of the lines was begun, so a failed run needs a
    // mark of its own: the key -1, which no line number can be. Callers look for that key before
    // they compare.
    return ran ? mine.events : QMap<int, int>{{-1, -1}};
}

// Runs text as the editor's, with breakpoints on lines and handler taking
// its pauses.
void runAsEditorText(lua_State* L, const QByteArray& text, const QList<int>& lines, PauseHandler& handler)
{
    // The handler is the caller's own local object and is handed over by address, so it has to be
    // in place before the first breakpoint can be met and taken back before this function returns.
    SetPauseHandler(&handler);
    SetBreakpointLines(L, std::vector<int>(lines.begin(), lines.end()));
    {
        // The handlers here accept only the EditorText origin in runsEditorText, so the chunk has
        // to run inside this scope. The inner block ends the scope as soon as the run is over.
        const ScriptOriginScope origin(ScriptOrigin::EditorText);
        RunChunk(L, text.constData(), std::size_t(text.size()));
    }
    // The state is still open and its closing may run more Lua, so the lines go while the handler
    // is still set. This also clears lines that a handler put in place during the run.
    SetBreakpointLines(L, {});
    SetPauseHandler(nullptr);
}

// Pauses by line from a list of line, count, line, count...
QMap<int, int> byLine(const QList<int>& pairs)
{
    QMap<int, int> counts;
    // Steps by pairs and stops when no full pair is left, so a lone number at the end is passed
    // over and an empty list gives an empty map.
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        counts[pairs[i]] = pairs[i + 1];
    return counts;
}

// The lines (by line) marked in a plan's bitmap.
std::vector<char> marks(const QList<int>& lines)
{
    // The index is the line number itself, so place 0 stands for no line and the lines given must
    // be below 64. For {2, 3} the places 2 and 3 hold 1 and the other 62 hold 0.
    std::vector<char> at(64, 0);
    for (int line : lines)
        at[std::size_t(line)] = 1;
    return at;
}

} // namespace

// Each test makes a Lua state of its own and closes it, and what to expect comes from one of three
// sources: a run under Lua's own line hook, counts worked out by hand in the data rows, or a
// counter the script itself keeps. Qt Test pairs a test with its rows by name, so a function
// ending in _data has to keep the name of its test. Handlers, rules and sampling are set without
// naming a state, which is why the tests put them back after each run.
class TestArrivals : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this first and runs none of the other tests if it fails, so the results below
    // are looked at only where plans can be read at all.
    void initTestCase() { QVERIFY(ArrivalPlansReadable()); }

    // Each body is a function made by its chunk (line 1 is the function's).
    void whichFunctionsAreCounted_data()
    {
        // The chunk returns the function to be planned for, the lines are the breakpoints in it,
        // and counted says whether ArrivalOf must find a place to count to.
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<bool>("counted");
        const auto body = [](const char* lines) { return QByteArray("return function(t)\n") + lines + "end\n"; };
        QTest::newRow("its first line") << body("  local a = t.x\n  return a\n") << QList<int>{2} << true;
        QTest::newRow("after straight lines") << body("  local a = t.x + 1\n  local b = a * 2\n  return b\n") << QList<int>{4} << true;
        QTest::newRow("after an if") << body("  if t then t = 1 end\n  local b = 2\n  return b\n") << QList<int>{3} << true;
        QTest::newRow("after a return") << body("  if not t then return end\n  local b = 2\n  return b\n") << QList<int>{3} << true;
        // The operators compile to tests and jumps like an if, though the line reads as a plain
        // assignment.
        QTest::newRow("after and, or") << body("  local a = t and t.x or 0\n  local b = 2\n  return a, b\n") << QList<int>{3} << true;
        // The loop lies behind the breakpoint, so it has no bearing on the way there from the
        // function's start.
        QTest::newRow("a loop after it") << body("  local a = 1\n  for i = 1, 3 do a = a + i end\n  return a\n") << QList<int>{2} << true;
        QTest::newRow("after a loop") << body("  for i = 1, 3 do t = i end\n  local b = 2\n  return b\n") << QList<int>{3} << true;
        QTest::newRow("inside a loop") << body("  for i = 1, 3 do\n    t = i\n  end\n") << QList<int>{3} << true;
        QTest::newRow("a loop on its line") << body("  local a = 1\n  while a < 3 do a = a + 1 end\n  return a\n") << QList<int>{3} << true;
        // What print runs lies outside the function and is of no known length. The body is planned
        // for but not called, so print need not exist in this state.
        QTest::newRow("a call before it") << body("  print(t)\n  local b = 2\n  return b\n") << QList<int>{3} << true;
        QTest::newRow("a table made before it") << body("  local a = {}\n  local b = 2\n  return a, b\n") << QList<int>{3} << true;
        QTest::newRow("a string joined before it") << body("  local a = t .. 'x'\n  local b = 2\n  return a, b\n") << QList<int>{3} << true;
        QTest::newRow("a function made before it") << body("  local a = function() end\n  local b = 2\n  return a, b\n") << QList<int>{3} << true;
        // The lines are listed in the order they are come to, as the test takes the first of them
        // for the line of the arrival.
        QTest::newRow("two breakpoints in it") << body("  local a = 1\n  local b = 2\n  return a + b\n") << QList<int>{2, 3} << true;
        // The call's own instruction is on the line of its parenthesis.
        QTest::newRow("its line comes again later") << body("  local b = t(\n    1)\n  return b\n") << QList<int>{2} << true;
        QTest::newRow("a jump on along its line") << body("  local a = 1; if t then return a end; local b = 2\n  return 1\n") << QList<int>{2} << true;
        // Its loop test is come to from the line itself and from the body.
        QTest::newRow("the line of a for") << body("  for i = 1, 3 do\n    t = i\n  end\n") << QList<int>{2} << true;
        QTest::newRow("none of its lines") << body("  local a = 1\n  return a\n") << QList<int>{5} << false;
    }

    void whichFunctionsAreCounted()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QList<int>, lines);
        QFETCH(bool, counted);
        // Has no libraries opened. Only the chunk around the function runs, and that does nothing
        // but make and return it.
        lua_State* L = luaL_newstate();
        QVERIFY(luaL_loadbuffer(L, chunk.constData(), std::size_t(chunk.size()), "=plan") == 0);
        // Asks for exactly one result, so the function made by the chunk is left on top of the
        // stack for the next step.
        QCOMPARE(lua_pcall(L, 0, 1, 0), 0);
        // The pointer is to the function inside the state and is good only while the state is
        // open, so the plan has to be taken before the close. The result is held here by value and
        // is looked at afterwards.
        const ArrivalPoint arrival = ArrivalOf(lua_topointer(L, -1), marks(lines));
        lua_close(L);
        // A negative place means that no arrival was found, so the sign alone tells whether the
        // function is counted. The line is compared only where there is one.
        QCOMPARE(arrival.at >= 0, counted);
        if (counted)
            QCOMPARE(arrival.line, lines.first());
    }

    // Loops, calls and what the collector may run on the way: the pauses
    // are the line hook's events, one by one.
    void pausesAreTheLineHooksEvents_data()
    {
        // There is no column for counts: what to expect is measured for each text by lineEvents,
        // so a new row needs only a text that runs without an uncaught error and the lines to
        // watch.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("lines");
        // Two lines put in front of the first two texts, which is why their own lines start at 3.
        // The x values spread so that a test against 800 goes both ways: i from 115 to 128 gives
        // 805 to 896, 14 of the 200 tables.
        const QByteArray entities = "local es = {}\n"                                          // 1
                                    "for i = 1, 200 do es[i] = {x = i * 7 % 900, y = i, vx = 1, vy = 2} end\n"; // 2
        QTest::newRow("inside a loop, past tests")
            << entities + "local function all(es)\n"         // 3
                          "  for i = 1, #es do\n"            // 4
                          "    local e = es[i]\n"            // 5
                          "    if e.x > 800 then e.vx = -e.vx end\n" // 6
                          "    e.y = e.y + e.vy\n"           // 7
                          "    if e.y > 600 then e.vy = -e.vy else e.y = e.y + 1 end\n" // 8
                          "  end\n"                          // 9
                          "end\n"                            // 10
                          "for f = 1, 20 do all(es) end\n"   // 11
            << QList<int>{5, 7};
        QTest::newRow("the loop's line that calls")
            << entities + "local function step(e) e.x = e.x + e.vx end\n" // 3
                          "for f = 1, 20 do\n"                             // 4
                          "  for i = 1, #es do\n"                          // 5
                          "    step(es[i])\n"                              // 6
                          "  end\n"                                        // 7
                          "end\n"                                          // 8
            << QList<int>{6};
        QTest::newRow("while and repeat, each on one line")
            << QByteArray("local n = 0\n"                                   // 1
                          "for k = 1, 30 do\n"                              // 2
                          "  local a = 0\n"                                 // 3
                          "  while a < k do a = a + 1 end\n"                // 4
                          "  repeat n = n + 1 until n % 4 == 0\n"           // 5
                          "end\n")                                          // 6
            << QList<int>{4, 5};
        // Come to from the line and from the body: begun only from the body.
        QTest::newRow("the line of a for, and a loop after code on its line")
            << QByteArray("local n = 0\n"                                   // 1
                          "for k = 1, 30 do\n"                              // 2
                          "  local a = 0 while a < k do a = a + 1 end\n"    // 3
                          "  local b = 0 repeat b = b + 1 until b > k % 3\n" // 4
                          "end\n")                                          // 5
            << QList<int>{2, 3, 4};
        QTest::newRow("the line of a for whose body ends in a call")
            << QByteArray("local s = 0\nfor j = 1, 50 do\n  math.max(s, j)\nend\n") << QList<int>{2};
        // Where a numeric for's test goes is read from its values.
        QTest::newRow("for loops down, by fractions, and never")
            << QByteArray("local s = 0\n"                                  // 1
                          "for r = 1, 20 do\n"                             // 2
                          "  for i = 10, 1, -3 do\n"                       // 3
                          "    s = s + i\n"                                // 4
                          "  end\n"                                        // 5
                          "  s = s + 1 s = s + 2 s = s + 3 s = s + 4\n"    // 6
                          "  for x = 0, 1, 0.1 do\n"                       // 7
                          "    s = s + x\n"                                // 8
                          "  end\n"                                        // 9
                          "  s = s + 1 s = s + 2 s = s + 3 s = s + 4\n"    // 10
                          "  for k = r, r - 1 do\n"                        // 11
                          "    s = s + k\n"                                // 12
                          "  end\n"                                        // 13
                          "end\n")                                         // 14
            << QList<int>{3, 7, 11, 12};
        QTest::newRow("lines of for loops whose bodies end in calls and ifs")
            << QByteArray("local t = {a = 1, b = 2, c = 3}\n"               // 1
                          "local s = 0\n"                                   // 2
                          "for i = 1, 40 do\n"                              // 3
                          "  for k, v in pairs(t) do\n"                     // 4
                          "    s = s + v\n"                                 // 5
                          "    if v > 1 then s = s - 1 elseif i > 3 then s = s + 1 end\n" // 6
                          "  end\n"                                         // 7
                          "  for j = 1, i % 4 do math.max(s, j) end\n"      // 8
                          "  for j = 1, 2 do\n"                             // 9
                          "    math.max(s, j)\n"                            // 10
                          "  end\n"                                         // 11
                          "end\n")                                          // 12
            << QList<int>{3, 4, 8, 9};
        QTest::newRow("a generic for and its iterator")
            << QByteArray("local t = {}\n"                                  // 1
                          "for i = 1, 50 do t['k' .. i] = i end\n"          // 2
                          "local s = 0\n"                                   // 3
                          "for r = 1, 10 do\n"                              // 4
                          "  for k, v in pairs(t) do\n"                     // 5
                          "    s = s + v\n"                                 // 6
                          "  end\n"                                         // 7
                          "  for i, v in ipairs({1, 2, 3}) do s = s + v end\n" // 8
                          "end\n")                                          // 9
            << QList<int>{6, 8};
        QTest::newRow("metamethods in the loop")
            << QByteArray("local mt = {__index = function(t, k) return #k end,\n" // 1
                          "  __add = function(a, b) return 1 end}\n"              // 2
                          "local o = setmetatable({}, mt)\n"                      // 3
                          "local s = 0\n"                                         // 4
                          "for i = 1, 300 do\n"                                   // 5
                          "  s = s + o.abc\n"                                     // 6
                          "  local z = o + i\n"                                   // 7
                          "  if o.zz == 2 then s = s + z end\n"                   // 8
                          "end\n")                                                // 9
            << QList<int>{2, 6, 8};
        // Finalisers run Lua with hooks off while the loop makes garbage:
        // they use up any count they run under.
        QTest::newRow("tables, joins and functions made, finalisers run")
            << QByteArray("collectgarbage('setpause', 50)\n"                                  // 1
                          "local s = 0\n"                                                     // 2
                          "for i = 1, 3000 do\n"                                              // 3
                          "  local p = newproxy(true)\n"                                      // 4
                          "  getmetatable(p).__gc = function() local x = 0 for k = 1, 40 do x = x + k end end\n" // 5
                          "  local t = {i, i + 1}\n"                                          // 6
                          "  s = s + t[2]\n"                                                  // 7
                          "  local j = 'v' .. i\n"                                            // 8
                          "  s = s + #j\n"                                                    // 9
                          "end\n")                                                            // 10
            << QList<int>{6, 7, 9};
        QTest::newRow("errors caught, tail calls and recursion")
            << QByteArray("local function bad(i) if i % 3 == 0 then error('x') end return i end\n" // 1
                          "local function tail(i) return bad(i + 1) end\n"                        // 2
                          "local function down(n)\n"                                              // 3
                          "  if n == 0 then return 0 end\n"                                       // 4
                          "  local r = down(n - 1)\n"                                             // 5
                          "  return r + 1\n"                                                      // 6
                          "end\n"                                                                 // 7
                          "local s = 0\n"                                                         // 8
                          "for i = 1, 200 do\n"                                                   // 9
                          "  local ok = pcall(tail, i)\n"                                         // 10
                          "  if ok then s = s + 1 end\n"                                          // 11
                          "  s = s + down(i % 6)\n"                                               // 12
                          "end\n")                                                                // 13
            << QList<int>{1, 4, 6, 11};
        QTest::newRow("a call over lines, a coroutine resumed")
            << QByteArray("local co = coroutine.wrap(function() while true do coroutine.yield(1) end end)\n" // 1
                          "local s = 0\n"                                                                  // 2
                          "for i = 1, 200 do\n"                                                            // 3
                          "  s = s + math.max(\n"                                                          // 4
                          "    i, co())\n"                                                                 // 5
                          "end\n")                                                                         // 6
            << QList<int>{4, 5};
        QTest::newRow("a tail call into a counted function that calls first")
            << QByteArray("local function g() return 1 end\n"                 // 1
                          "local function f(n)\n"                             // 2
                          "  if n % 2 == 0 then g() end\n"                    // 3
                          "  local x = n\n"                                   // 4
                          "  if n % 3 == 0 then g() end\n"                    // 5
                          "  return x\n"                                      // 6
                          "end\n"                                             // 7
                          "local function t(n) return f(n) end\n"             // 8
                          "local s = 0\n"                                     // 9
                          "for i = 1, 100 do s = s + t(i)\n"                  // 10
                          "  s = s + 1 end\n")                                // 11
            << QList<int>{4, 6, 11};
        // The call event of a tail call numbers the callee's frame one
        // above the frame it takes the place of: its first call must not
        // be taken for one out of a frame that has gone.
        const QByteArray callsFirst = "local function h(x)\n"           // 1
                                      "  local a = math.max(x, 1)\n"    // 2
                                      "  local b = a + 1\n"             // 3
                                      "  return b\n"                    // 4
                                      "end\n";                          // 5
        QTest::newRow("tail-called from a frame with no breakpoint, a call first")
            << callsFirst + "local function g(x) return h(x) end\n"      // 6
                            "for i = 1, 100 do g(i) end\n"               // 7
            << QList<int>{3};
        QTest::newRow("tail-called from a frame done with its breakpoints, a call first")
            << callsFirst + "local function g(x)\n"                     // 6
                            "  local y = x\n"                           // 7
                            "  return h(y)\n"                           // 8
                            "end\n"                                     // 9
                            "for i = 1, 100 do g(i) end\n"              // 10
            << QList<int>{3, 7};
        QTest::newRow("tail-called from the main chunk's function, a Lua call first")
            << QByteArray("local function k(x) return x end\n"          // 1
                          "local function h(x)\n"                       // 2
                          "  local a = k(x)\n"                          // 3
                          "  local b = a + 1\n"                         // 4
                          "  return b\n"                                // 5
                          "end\n"                                       // 6
                          "local function g(x) return h(x) end\n"       // 7
                          "for i = 1, 100 do g(i) end\n")               // 8
            << QList<int>{4};
        QTest::newRow("tail calls chained, the last one counted")
            << QByteArray("local function c(n)\n"                             // 1
                          "  local y = n + 1\n"                               // 2
                          "  return y\n"                                      // 3
                          "end\n"                                             // 4
                          "local function b(n) return c(n) end\n"             // 5
                          "local function a(n) return b(n) end\n"             // 6
                          "local s = 0\n"                                     // 7
                          "for i = 1, 100 do\n"                               // 8
                          "  s = s + a(i)\n"                                  // 9
                          "  s = s + 1\n"                                     // 10
                          "end\n")                                            // 11
            << QList<int>{2, 3, 10};
        QTest::newRow("comparisons as values, LOADBOOL skips")
            << QByteArray("local s = 0\n"                                     // 1
                          "for i = 1, 200 do\n"                               // 2
                          "  local a = i > 100\n"                             // 3
                          "  local b = not (i % 3 == 0)\n"                    // 4
                          "  if a == b then s = s + 1 end\n"                  // 5
                          "  s = s + 1\n"                                     // 6
                          "end\n")                                            // 7
            << QList<int>{4, 5, 6};
        QTest::newRow("closures with upvalues made on the way")
            << QByteArray("local s = 0\n"                                     // 1
                          "for i = 1, 200 do\n"                               // 2
                          "  local u, v = i, i + 1\n"                         // 3
                          "  local f = function() return u + v + s end\n"     // 4
                          "  s = s + f() % 3\n"                               // 5
                          "  local g = function() return u end s = s + g()\n" // 6
                          "end\n")                                            // 7
            << QList<int>{4, 5, 6};
        QTest::newRow("a breakpoint inside a closure made each pass")
            << QByteArray("local s = 0\n"                                     // 1
                          "for i = 1, 200 do\n"                               // 2
                          "  local f = function(x)\n"                         // 3
                          "    local y = x * 2\n"                             // 4
                          "    return y\n"                                    // 5
                          "  end\n"                                           // 6
                          "  s = s + f(i)\n"                                  // 7
                          "end\n")                                            // 8
            << QList<int>{4, 5, 7};
        QTest::newRow("concat metamethods, several in one instruction")
            << QByteArray("local mt = {}\n"                                   // 1
                          "mt.__concat = function(a, b)\n"                    // 2
                          "  local r = 'x'\n"                                 // 3
                          "  return r\n"                                      // 4
                          "end\n"                                             // 5
                          "local o = setmetatable({}, mt)\n"                  // 6
                          "local s = 0\n"                                     // 7
                          "for i = 1, 100 do\n"                               // 8
                          "  local j = 'a' .. o .. 'b' .. o\n"                // 9
                          "  s = s + #j\n"                                    // 10
                          "end\n")                                            // 11
            << QList<int>{3, 10};
        // Functions with a variable number of arguments get their frame set up differently as they
        // are called. Here v reads its arguments through the dots, while w has no dots in its body
        // and reads the arg table that Lua makes for it.
        QTest::newRow("varargs and the arg table")
            << QByteArray("local function v(...)\n"                           // 1
                          "  local n = select('#', ...)\n"                    // 2
                          "  return n\n"                                      // 3
                          "end\n"                                             // 4
                          "local function w(...)\n"                           // 5
                          "  local n = arg.n\n"                               // 6
                          "  return n\n"                                      // 7
                          "end\n"                                             // 8
                          "local s = 0\n"                                     // 9
                          "for i = 1, 200 do\n"                               // 10
                          "  s = s + v(i, i) + w(i)\n"                        // 11
                          "  s = s + 1\n"                                     // 12
                          "end\n")                                            // 13
            << QList<int>{2, 3, 6, 7, 12};
        QTest::newRow("the function's end line and early returns")
            << QByteArray("local function f(x)\n"                             // 1
                          "  if x % 2 == 0 then return 1 end\n"               // 2
                          "  x = x + 1\n"                                     // 3
                          "end\n"                                             // 4
                          "for i = 1, 100 do f(i) end\n")                     // 5
            << QList<int>{2, 3, 4};
        QTest::newRow("a loop at the function's first instruction")
            << QByteArray("local function f(x)\n"                             // 1
                          "  repeat x = x - 1\n"                              // 2
                          "  until x <= 0\n"                                  // 3
                          "  return x\n"                                      // 4
                          "end\n"                                             // 5
                          "local function g(x)\n"                             // 6
                          "  while x > 0 do\n"                                // 7
                          "    x = x - 1\n"                                   // 8
                          "  end\n"                                           // 9
                          "end\n"                                             // 10
                          "for i = 1, 50 do f(i % 4) g(i % 3) end\n")         // 11
            << QList<int>{2, 3, 4, 8};
        QTest::newRow("coroutines yield from deep, resumed from other depths")
            << QByteArray("local function inner(n)\n"                         // 1
                          "  local a = n\n"                                   // 2
                          "  coroutine.yield(a)\n"                            // 3
                          "  local b = a + 1\n"                               // 4
                          "  return b\n"                                      // 5
                          "end\n"                                             // 6
                          "local co = coroutine.wrap(function()\n"            // 7
                          "  for i = 1, 1000 do inner(i) end\n"               // 8
                          "end)\n"                                            // 9
                          "local function deep(n) if n > 0 then return deep(n - 1) + 0 end return co() end\n" // 10
                          "local s = 0\n"                                     // 11
                          "for i = 1, 100 do\n"                               // 12
                          "  s = s + deep(i % 5)\n"                           // 13
                          "  s = s + 1\n"                                     // 14
                          "end\n")                                            // 15
            << QList<int>{2, 4, 5, 14};
        QTest::newRow("errors out of the counted frame's own instruction")
            << QByteArray("local function f(t)\n"                             // 1
                          "  local a = t.x + 1\n"                             // 2
                          "  local b = a * 2\n"                               // 3
                          "  return b\n"                                      // 4
                          "end\n"                                             // 5
                          "local function g(n)\n"                             // 6
                          "  local c = n\n"                                   // 7
                          "  return c\n"                                      // 8
                          "end\n"                                             // 9
                          "local s = 0\n"                                     // 10
                          "for i = 1, 200 do\n"                               // 11
                          "  pcall(f, i % 2 == 0 and {x = i} or {})\n"        // 12
                          "  s = s + g(i)\n"                                  // 13
                          "end\n")                                            // 14
            << QList<int>{3, 4, 7, 8, 13};
        QTest::newRow("error in a metamethod of the counted frame")
            << QByteArray("local mt = {__index = function(t, k) if k == 'bad' then error('no') end return 1 end}\n" // 1
                          "local o = setmetatable({}, mt)\n"                  // 2
                          "local function f(k)\n"                             // 3
                          "  local a = o[k]\n"                                // 4
                          "  local b = a + 1\n"                               // 5
                          "  return b\n"                                      // 6
                          "end\n"                                             // 7
                          "local s = 0\n"                                     // 8
                          "for i = 1, 200 do\n"                               // 9
                          "  local ok = pcall(f, i % 3 == 0 and 'bad' or 'good')\n" // 10
                          "  s = s + 1\n"                                     // 11
                          "end\n")                                            // 12
            << QList<int>{5, 6, 11};
        // A coroutine made or resumed by a finaliser runs with its own
        // hooks on, while the finaliser's thread has them off.
        QTest::newRow("coroutines made and resumed by finalisers")
            << QByteArray("local function body(n)\n"                          // 1
                          "  local a = n\n"                                   // 2
                          "  return a\n"                                      // 3
                          "end\n"                                             // 4
                          "local kept = coroutine.wrap(function() while true do body(0) coroutine.yield() end end)\n" // 5
                          "local hits = 0\n"                                  // 6
                          "collectgarbage('setpause', 50)\n"                  // 7
                          "for i = 1, 2000 do\n"                              // 8
                          "  local p = newproxy(true)\n"                      // 9
                          "  getmetatable(p).__gc = function() coroutine.wrap(function() body(i) end)() kept() end\n" // 10
                          "  local t = {i}\n"                                 // 11
                          "  hits = hits + t[1]\n"                            // 12
                          "end\n"                                             // 13
                          "collectgarbage()\n")                               // 14
            << QList<int>{2, 12};
        QTest::newRow("a __call table and string methods")
            << QByteArray("local c = setmetatable({}, {__call = function(self, x)\n" // 1
                          "  local y = x\n"                                   // 2
                          "  return y\n"                                      // 3
                          "end})\n"                                           // 4
                          "local s = 0\n"                                     // 5
                          "for i = 1, 200 do\n"                               // 6
                          "  s = s + c(i) + ('abc'):len()\n"                  // 7
                          "  s = s + 1\n"                                     // 8
                          "end\n")                                            // 9
            << QList<int>{2, 3, 8};
    }

    void pausesAreTheLineHooksEvents()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, lines);
        // Measured first, on a state where the debugger has no part, so that nothing of the
        // breakpoints can colour the reference.
        const QMap<int, int> expected = lineEvents(text, lines);
        // Without this, a text that fails would show up only as a puzzling difference between two
        // maps.
        QVERIFY(!expected.contains(-1));
        lua_State* L = NewScriptState();
        CountingHandler handler;
        runAsEditorText(L, text, lines, handler);
        CloseScriptState(L);
        // Equal maps mean that the same lines paused and each the right number of times; a pause
        // too many fails as surely as one missed.
        QCOMPARE(handler.pauses, expected);
    }

    // The same passes where none pauses: each breakpoint's condition counts
    // its passes in Lua and is false, so the hook counts on from there.
    void falseConditionsSeeTheLineHooksEvents_data() { pausesAreTheLineHooksEvents_data(); }

    void falseConditionsSeeTheLineHooksEvents()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, lines);
        const QMap<int, int> expected = lineEvents(text, lines);
        QVERIFY(!expected.contains(-1));
        lua_State* L = NewScriptState();
        // Calling pass(l) adds 1 to passes[l] and gives false. Both names are global, so that a
        // condition can find them wherever in the text it is worked out, inside coroutines too.
        const char counter[] = "passes = {} function pass(l) passes[l] = (passes[l] or 0) + 1 return false end";
        QVERIFY(luaL_dostring(L, counter) == 0);
        std::vector<BreakpointRule> rules;
        for (int line : lines) {
            BreakpointRule rule;
            rule.line = line;
            rule.condition = "pass(" + QByteArray::number(line) + ")";
            rules.push_back(rule);
        }
        // The rules hold the conditions and the lines passed to runAsEditorText place the
        // breakpoints, so both are needed. The rules go in first, to be there at the first
        // arrival.
        SetBreakpointRules(rules);
        CountingHandler handler;
        runAsEditorText(L, text, lines, handler);
        // The rules are set for no particular state, so they are emptied here rather than left to
        // the next row, whose state may have no function called pass.
        SetBreakpointRules({});
        QMap<int, int> passes;
        lua_getglobal(L, "passes");
        for (int line : lines) {
            // The table stays below on the stack at -1 before each read, so each value pushed has
            // to be popped again before the next line is looked up.
            lua_rawgeti(L, -1, line);
            // A line never passed is nil in the table and is left out of the map. lineEvents
            // leaves out such lines as well, so the two can be compared directly.
            if (lua_isnumber(L, -1))
                passes[line] = int(lua_tointeger(L, -1));
            lua_pop(L, 1);
        }
        CloseScriptState(L);
        // Conditions that are false must count but not pause. A pause here would mean that a
        // condition was taken for true or failed to be worked out as meant.
        QVERIFY(handler.pauses.isEmpty());
        QCOMPARE(passes, expected);
    }

    // Every pass of each breakpoint pauses, however the counted run ends.
    void everyPassPauses_data()
    {
        // The counts to expect are written out by hand here, so these rows do not lean on a second
        // run under the line hook.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QList<int>>("pauses"); // line, count, line, count...
        const QByteArray f = "local function f(t)\n" // 1
                             "  local a = t.x\n"     // 2
                             "  t.y = a\n"           // 3
                             "  if a then t.z = 1 end\n" // 4
                             "end\n";                // 5
        QTest::newRow("a plain table") << f + "local t = {x = 1}\nfor i = 1, 500 do f(t) end\n" << QList<int>{3} << QList<int>{3, 500};
        QTest::newRow("a Lua metamethod on the way")
            << f + "local t = setmetatable({}, {__index = function() return 1 end})\nfor i = 1, 500 do f(t) end\n"
            << QList<int>{3} << QList<int>{3, 500};
        // Its loop leaves the metamethod with no count of its own.
        QTest::newRow("a Lua metamethod with a breakpoint of its own on the way")
            << f + "local t = setmetatable({}, {__index = function()\n  local s = 0 for i = 1, 2 do s = s + i end\n  return s\nend})\n"
                   "for i = 1, 100 do f(t) end\n"
            << QList<int>{3, 7} << QList<int>{3, 100, 7, 300};
        QTest::newRow("a C metamethod on the way")
            << f + "local t = setmetatable({}, {__index = rawequal})\nfor i = 1, 500 do f(t) end\n" << QList<int>{3}
            << QList<int>{3, 500};
        QTest::newRow("an error on the way, caught, then another breakpoint")
            << f + "local function g(n)\n  return n\nend\nfor i = 1, 100 do pcall(f, i % 2 == 0 and {} or nil) g(i) end\n"
            << QList<int>{3, 7} << QList<int>{3, 50, 7, 100};
        QTest::newRow("in a coroutine and out of it")
            << f + "local co = coroutine.wrap(function()\n  for i = 1, 50 do f({x = i}) coroutine.yield() end\nend)\n"
                   "for i = 1, 50 do co() f({x = i}) end\n"
            << QList<int>{3} << QList<int>{3, 100};
        // Each of the 50 threads starts, makes one call of f and ends, so there is no earlier run
        // in that thread for a count to go on from.
        QTest::newRow("made in the coroutine it runs in")
            << f + "for i = 1, 50 do coroutine.wrap(function() f({x = i}) end)() end\n" << QList<int>{3} << QList<int>{3, 50};
        // The script sets and takes off hooks of its own, also from a
        // metamethod of the counted frame, mid-way through it.
        const QByteArray hooked = "local n = 0\n"
                                  "local function h() n = n + 1 end\n"
                                  "local mt = {__index = function(t, k)\n"
                                  "  if t.i == 100 then debug.sethook(h, HOOK, 3) end\n"
                                  "  if t.i == 300 then debug.sethook() end\n"
                                  "  return t.i\n"
                                  "end}\n"
                                  "for i = 1, 500 do f(setmetatable({i = i}, mt)) end\n";
        for (const char* mask : {"''", "'l'", "'c'", "'r'", "'crl'"}) {
            QByteArray text = f + hooked;
            text.replace("HOOK", mask);
            // The mask is made part of the row's name, so a failure tells which kind of hook was
            // set.
            QTest::newRow(QByteArray("the script's hook set and taken off in the counted frame: ") + mask)
                << text << QList<int>{3, 4} << QList<int>{3, 500, 4, 500};
        }
        QTest::newRow("a breakpoint also in the caller") << f + "local t = {x = 1}\nfor i = 1, 200 do\n  f(t)\nend\n"
                                                         << QList<int>{3, 8} << QList<int>{3, 200, 8, 200};
    }

    void everyPassPauses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, lines);
        QFETCH(QList<int>, pauses);
        const QMap<int, int> expected = byLine(pauses);
        lua_State* L = NewScriptState();
        CountingHandler handler;
        runAsEditorText(L, text, lines, handler);
        CloseScriptState(L);
        QCOMPARE(handler.pauses, expected);
    }

    // Breakpoints set while paused are counted to from then on: in the
    // paused frame, in the frames below it, and in functions called later.
    void breakpointsSetWhilePausedPause_data()
    {
        // The run starts with the lines in before, and those in after take their place at the
        // first pause. The pauses are counted over the whole run, the first one included.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<QList<int>>("pauses"); // line, count, line, count...
        const QByteArray text = "local function g(n)\n" // 1
                                "  local c = n\n"       // 2
                                "  return c\n"          // 3
                                "end\n"                 // 4
                                "local function f(n)\n" // 5
                                "  local a = n\n"       // 6
                                "  local b = a + 1\n"   // 7
                                "  return b\n"          // 8
                                "end\n"                 // 9
                                "local s = 0\n"         // 10
                                "for i = 1, 100 do\n"   // 11
                                "  s = s + f(i)\n"      // 12
                                "  s = s + 1\n"         // 13
                                "  s = s + g(i)\n"      // 14
                                "end\n";                // 15
        QTest::newRow("the caller's next line") << text << QList<int>{6} << QList<int>{6, 13} << QList<int>{6, 100, 13, 100};
        QTest::newRow("the paused frame's next line") << text << QList<int>{6} << QList<int>{6, 8} << QList<int>{6, 100, 8, 100};
        QTest::newRow("a function called later") << text << QList<int>{6} << QList<int>{6, 3} << QList<int>{6, 100, 3, 100};
        QTest::newRow("all taken but one below") << text << QList<int>{6} << QList<int>{13} << QList<int>{6, 1, 13, 100};
    }

    void breakpointsSetWhilePausedPause()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(QList<int>, pauses);
        const QMap<int, int> expected = byLine(pauses);
        // Changes the breakpoints from inside the first pause, as a user might while the script
        // stands still, and leaves the counting to CountingHandler.
        struct Setting : CountingHandler {
            lua_State* L = nullptr;
            std::vector<int> after;
            ResumeAction paused(int line, const QByteArray& reason, FrameInspector& frames) override
            {
                // The map is empty only until the first pause has been counted, so the lines are
                // changed once. This is why the test has to come before the base class is called.
                if (pauses.isEmpty())
                    SetBreakpointLines(L, after);
                return CountingHandler::paused(line, reason, frames);
            }
        };
        lua_State* L = NewScriptState();
        Setting handler;
        handler.L = L;
        // Copied before the run, as the swap happens from within a pause and needs the lines at
        // hand in the form SetBreakpointLines takes.
        handler.after = std::vector<int>(after.begin(), after.end());
        runAsEditorText(L, text, before, handler);
        CloseScriptState(L);
        QCOMPARE(handler.pauses, expected);
    }

    // The breakpoint's own line counts its passes; the tests on the way go
    // both ways, the longer ways too, and metamethods may decide them.
    void everyPassPastTestsPauses_data()
    {
        QTest::addColumn<QByteArray>("text");
        const QByteArray f = "hits = 0\n"                                        // 1
                             "local function f(t, n)\n"                          // 2
                             "  if t.x > n then t.x = 0 end\n"                   // 3
                             "  if not t.on then return end\n"                   // 4
                             "  if t.big then t.y = 1 t.z = 2 t.w = 3 end\n"     // 5
                             "  local k = t.name == 'a' and 1 or 2 if t.name < 'm' or t.x == n then k = k + 1 end\n" // 6
                             "  hits = hits + 1\n"                               // 7
                             "end\n";                                            // 8
        QTest::newRow("numbers, truth, strings") << f + "for i = 1, 400 do\n"
                                                        "  f({x = i % 7, on = i % 3 ~= 0, big = i % 5 == 0, name = i % 2 == 0 and 'a' or 'z'}, 3)\n"
                                                        "end\n";
        // A wrong way through line 4 would count past the breakpoint.
        QTest::newRow("a body passed over") << QByteArray("hits = 0\n"
                                                         "local function f(t)\n"
                                                         "  local a = t.x\n"
                                                         "  if t.on then a = a + 1 a = a + 2 a = a + 3 a = a + 4 end\n"
                                                         "  local b = a\n"
                                                         "  local c = b\n"
                                                         "  hits = hits + 1\n"
                                                         "end\n"
                                                         "for i = 1, 300 do f({x = i, on = i % 3 == 0}) end\n");
        QTest::newRow("a metamethod decides") << f + "local mt = {__lt = function(a, b) return a.v < b.v end,\n"
                                                     "  __le = function(a, b) return a.v <= b.v end}\n"
                                                     "local three = setmetatable({v = 3}, mt)\n"
                                                     "for i = 1, 300 do\n"
                                                     "  f({x = setmetatable({v = i % 5}, mt), on = i % 4 ~= 0, name = 'q'}, three)\n"
                                                     "end\n";
    }

    void everyPassPastTestsPauses()
    {
        QFETCH(QByteArray, text);
        lua_State* L = NewScriptState();
        CountingHandler handler;
        runAsEditorText(L, text, {7}, handler);
        lua_getglobal(L, "hits");
        const int hits = int(lua_tointeger(L, -1));
        CloseScriptState(L);
        // If the text failed at its start, hits and pauses would both be 0 and agree, so the
        // comparison below means something only for a count above 0.
        QVERIFY(hits > 0);
        // value gives 0 for a line without an entry, so a breakpoint missed at every pass fails
        // here as a plain difference in numbers.
        QCOMPARE(handler.pauses.value(7), hits);
    }

    // The watch wakes the running thread every 200 µs (as while profiling):
    // each wake lands on the count to the breakpoint somewhere, and the
    // breakpoint is still decided at every pass.
    void wakesOfTheWatchMissNoPass()
    {
        const QByteArray text = "hits = 0\n"                                          // 1
                                "function tick() hits = hits + 1 return false end\n" // 2
                                "local function f(t)\n"                              // 3
                                "  local a = t.x\n"                                  // 4
                                "  t.y = a + 1\n"                                    // 5
                                "end\n"                                              // 6
                                "local t = {x = 1}\n"                                // 7
                                "for i = 1, 100000 do f(t) end\n";                   // 8
        lua_State* L = NewScriptState();
        CountingHandler handler;
        SetPauseHandler(&handler);
        BreakpointRule rule;
        rule.line = 5;
        rule.condition = "tick()";
        SetBreakpointRules({rule});
        SetBreakpointLines(L, {5});
        // Turned on only now that rule, line and handler are in place, so the wakes fall on a run
        // that is already being counted. The loop is long to give them many different places to
        // land.
        RunningScriptWatchdog().setSampling(true, std::chrono::microseconds(200));
        {
            const ScriptOriginScope origin(ScriptOrigin::EditorText);
            RunChunk(L, text.constData(), std::size_t(text.size()));
        }
        // Sampling stops first, then the lines, the rules and the handler go, so no wake is asked
        // for while the rest is taken down.
        RunningScriptWatchdog().setSampling(false, {});
        SetBreakpointLines(L, {});
        SetBreakpointRules({});
        SetPauseHandler(nullptr);
        lua_getglobal(L, "hits");
        const int hits = int(lua_tointeger(L, -1));
        CloseScriptState(L);
        // One call of f for each pass of the loop, and one condition for each call. A single
        // arrival lost to a wake would leave hits below 100,000, and one decided twice would take
        // it above.
        QCOMPARE(hits, 100000);
        // Neither a wake nor a condition that gave false may end up as a pause.
        QVERIFY(handler.pauses.isEmpty());
    }
};

// Makes the program's main, which runs the test class. The moc file has to be included below it
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestArrivals)
#include "tst_arrivals.moc"
