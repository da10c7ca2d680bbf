// The string library's pattern functions give what lua5.1's give, error
// texts included; patterns deep enough to overflow lua5.1's matcher are
// refused with an error instead of ending the process.

#include "host/ScriptMatcher.h"
#include "host/ScriptState.h"

#include <QProcess>
#include <QtTest>

#include <lua.hpp>

namespace {

// Runs the chunk (from stdin, or from the global chunk) named "line",
// protected, and gives all it returns on one line, or its error.
const char kDriver[] =
    "local f = assert(loadstring(chunk or io.read('*a'), 'line'))"
    " local function all(ok, ...) if not ok then return 'error: ' .. tostring((...)) end"
    " local t = {} for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end"
    " return table.concat(t, ' ') end"
    " local r = all(pcall(f)) if chunk then return r end io.write(r)";

// What lua5.1 makes of the chunk; "crashed" when the process dies.
QByteArray standalone(const QByteArray& chunk)
{
    QProcess lua;
    // The driver goes in as -e and the chunk through standard input, where io.read('*a') picks it
    // up because the global chunk is nil in this process.
    lua.start(QStringLiteral("lua5.1"), {QStringLiteral("-e"), QString::fromLatin1(kDriver)});
    lua.write(chunk);
    // io.read('*a') waits for the end of the input, which comes with this close.
    lua.closeWriteChannel();
    if (!lua.waitForFinished(60000))
        return "lua5.1 did not finish";
    // Tells a killed process from a chunk's runtime error: the driver catches those errors itself
    // and writes them out as text.
    if (lua.exitStatus() == QProcess::CrashExit)
        return "crashed";
    return lua.readAllStandardOutput();
}

} // namespace

// Checks the matcher in two ways: against texts written down here, and against what an installed
// lua5.1 makes of the same chunk. Qt Test calls init and cleanup around every data row, so a row
// gets a new Lua state and can't see globals of the row before. evaluate() runs a chunk directly;
// evaluateAll() goes through the driver that standalone() also uses, so both sides turn their
// results into text alike.
class TestPatterns : public QObject {
    Q_OBJECT

private:
    lua_State* m_L = nullptr;

    // The same as standalone(), in a state of the host's.
    QByteArray evaluateAll(const QByteArray& chunk)
    {
        // Pushed with its length, since the driver's loadstring has to get the chunk whole even
        // with a zero byte in it.
        lua_pushlstring(m_L, chunk.constData(), size_t(chunk.size()));
        lua_setfield(m_L, LUA_GLOBALSINDEX, "chunk");
        const QByteArray result = evaluate(kDriver);
        // Taken away again so that later code in this state finds the global unset.
        lua_pushnil(m_L);
        lua_setfield(m_L, LUA_GLOBALSINDEX, "chunk");
        return result;
    }

    // Runs the chunk protected and gives what it returns, or its error.
    QByteArray evaluate(const QByteArray& chunk)
    {
        // A load error and a run error both leave their message on top of the stack, so one branch
        // serves for both. pcall keeps one result; a chunk that returns more loses the rest here,
        // while the driver joins them into one first.
        if (luaL_loadbuffer(m_L, chunk.constData(), size_t(chunk.size()), "line") != 0
            || lua_pcall(m_L, 0, 1, 0) != 0) {
            // Copied into a QByteArray before the pop, after which Lua may free the string.
            const QByteArray error = QByteArray("error: ") + lua_tostring(m_L, -1);
            lua_pop(m_L, 1);
            return error;
        }
        // A number becomes text here, so a length comes back as "1000000". The copy ends at the
        // first zero byte; the row for a trailing escape, whose text has one, gives its length
        // instead.
        const QByteArray result = lua_tostring(m_L, -1);
        lua_pop(m_L, 1);
        return result;
    }

private slots:
    void init() { m_L = NewScriptState(); }
    void cleanup() { CloseScriptState(m_L); }

    void matches_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("expected");
        // s: a million letters a; deep: the pattern a? a million times, which
        // crashes the library's own matcher.
        const QByteArray setup = "local s = string.rep('a', 1e6) local deep = string.rep('a?', 1e6) ";
        // The bound is 200 levels, counted as the match recurses. With 200 items a* the first
        // takes all million letters and the others none, yet each costs a level, so 1000000 comes
        // back; with a? each takes one letter, so 200 comes back, and 201 are refused. The error
        // has no position where pcall calls the function directly, since the caller is C; where a
        // Lua function calls it, the position stands in front.
        const struct {
            const char* name;
            const char* code;
            const char* expected;
        } cases[] = {
            {"find", "return select(2, pcall(string.find, s, deep))", "pattern too complex"},
            {"match", "return select(2, pcall(s.match, s, deep))", "pattern too complex"},
            {"gmatch", "return select(2, pcall(s.gmatch(s, deep)))", "pattern too complex"},
            {"gsub", "return select(2, pcall(s.gsub, s, deep, ''))", "pattern too complex"},
            {"gfind", "return select(2, pcall(string.gfind(s, deep)))", "pattern too complex"},
            {"gfind in a loop", "local ok, e = pcall(function() for x in string.gfind(s, deep) do end end) return e",
             "[string \"line\"]:1: pattern too complex"},
            {"through the string metatable", "return select(2, pcall(s.gfind(s, deep)))", "pattern too complex"},
            {"gsub with a function", "return select(2, pcall(s.gsub, s, 'a' .. deep, print))", "pattern too complex"},
            {"the bound is counted as the match recurses",
             "return select(2, pcall(s.match, s, string.rep('a?', 201)))", "pattern too complex"},
            {"as deep as the bound", "return #s:match(string.rep('a*', 200))", "1000000"},
            {"with the caller's position", "local ok, e = pcall(function() local n = s:find(deep) end) return e",
             "[string \"line\"]:1: pattern too complex"},
            {"plain find of a long text", "return string.find('x' .. deep, deep, 1, true)", "2"},
            {"200 items still match", "return #s:match(string.rep('a?', 200))", "200"},
            {"the library's matcher is out of reach", "return select('#', debug.getupvalue(string.find, 1))", "0"},
            {"escapes and sets are one item", "return ('x%]-y'):match('[%]]%-?[y-z]+')", "]-y"},
            {"balance and frontier", "return ('f(a(b)c) THE'):match('%b()%s*%f[%u](%u+)')", "THE"},
            {"number as pattern", "return string.find('a12b', 12)", "2"},
            {"library errors unchanged", "local ok, e = pcall(function() local n = string.find(nil, 'a') end) return e",
             "[string \"line\"]:1: bad argument #1 to 'find' (string expected, got nil)"},
            {"library pattern errors unchanged", "local ok, e = pcall(function() local n = ('a'):match('[a') end) return e",
             "[string \"line\"]:1: malformed pattern (missing ']')"},
        };
        for (const auto& c : cases)
            QTest::newRow(c.name) << (setup + c.code) << QByteArray(c.expected);
    }
    void matches()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, expected);
        QCOMPARE(evaluate(chunk), expected);
        // The state goes on working.
        QCOMPARE(evaluate("return ('ok'):match('%a+')"), QByteArray("ok"));
    }

    void sameAsStandalone_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        // \\0 reaches Lua as its own escape, so the source has no zero byte to cut these C strings
        // short. An item a? that does not match costs lua5.1 no recursion, so 201 of them against
        // x go no deeper. lua5.1 takes a zero byte for the end of a pattern, so the deep part
        // behind it is never read. The capture rows sit on both sides of lua5.1's limit of 32: the
        // alphabet row uses exactly 32, the other 300.
        const struct {
            const char* name;
            const char* code;
        } cases[] = {
            // Depth never reached, or never read.
            {"many optional items that do not match", "return string.find('x', string.rep('a?', 201))"},
            {"deep part after a zero byte", "local p = '(a)\\0' .. string.rep('a?', 100000)"
                                            " return string.match('ab', p), string.find('ab', p), ('ab'):gsub(p, '%1%1')"},
            {"zero byte in the subject", "return string.find('a\\0b', '%z(.)')"},
            {"zero byte ends a plain search's pattern", "return string.find('xa\\0b', 'a\\0c')"},
            {"too many captures", "return string.match(string.rep('a', 400), string.rep('(', 300) .. 'a' .. string.rep(')', 300))"},
            {"many captures", "return string.find('abcdefghijklmnopqrstuvwxyzABCDEF', string.rep('(.)', 32))"},
            // Every kind of item.
            {"quantifiers", "return ('aaab'):match('^(a-)(a*)b$'), ('xyz'):match('x(.?)(.+)'), ('ab'):find('b*')"},
            {"sets and classes", "return ('x%]-y'):match('[%]]%-?[y-z]+'), ('A1 _b'):gsub('[^%w]', '.'), ('\\t9F'):match('%s%x%X?')"},
            {"balance and frontier", "return ('f(a(b)c) THE'):match('%b()%s*%f[%u](%u+)'), ('THE (quick) fox'):find('%f[%a]%a+', 5)"},
            {"position captures and back references", "return ('hello there'):match('()(l+)()'), ('abcabc'):find('(a(b)c)%1')"},
            {"anchors", "return ('aaa'):gsub('^a', 'b'), ('abc'):find('c$'), ('a$c'):find('$c'), ('x^y'):gmatch('^y')()"},
            {"init positions", "return ('abcabc'):find('b', -2), ('abc'):find('', 10), ('abc'):find('c', -10), ('abc'):match('.', 0)"},
            {"plain and special-free finds", "return ('a.b'):find('.', 1, true), ('a+b'):find('+b'), ('abc'):find('')"},
            {"number as pattern and subject", "return string.find(1234, 23), string.gsub(12.5, '%.', ',')"},
            // Iteration.
            {"gfind is gmatch", "return string.gfind == string.gmatch, ('x').gfind == string.gmatch"},
            {"gfind iterates", "local t = {} for k, v in string.gfind('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end"
                               " return table.concat(t, ';')"},
            {"empty matches move on", "local t = {} for w in ('one two'):gmatch('%a*') do t[#t + 1] = '<' .. w .. '>' end"
                                      " return table.concat(t)"},
            // Substitution.
            {"replacement strings", "return ('hello world'):gsub('(o)(%s?)', '[%1%0%%]'), ('abc'):gsub('', '-')"},
            {"replacement tables and functions", "return ('$a $b $c'):gsub('%$(%w)', {a = 1, b = false}),"
                                                 " ('1 2 3'):gsub('%d', function(d) if d ~= '2' then return d * 2 end end)"},
            {"substitution count", "return ('aaaa'):gsub('a', 'b', 2), ('aaaa'):gsub('a', 'b', -1), ('aaaa'):gsub('a', 'b', 2.9)"},
            {"trailing escape in a replacement", "return #(('a'):gsub('a', '%'))"},
            // Errors, as lua5.1 words them.
            {"unfinished set", "return ('a'):match('[a')"},
            {"pattern ends with the escape", "return ('a'):find('a%')"},
            {"frontier without a set", "return ('a'):find('%fa')"},
            {"unbalanced", "return ('a'):find('%b')"},
            {"unfinished capture", "return ('a'):match('(a')"},
            {"closing nothing", "return ('a'):match('a)')"},
            {"invalid back reference", "return ('aa'):find('(a)%2')"},
            {"invalid capture in a replacement", "return ('a'):gsub('a', '%2')"},
            {"invalid replacement value", "return ('a'):gsub('a', {a = {}})"},
            {"replacement of the wrong type", "return ('a'):gsub('a', true)"},
            {"argument checks", "return string.find(nil, 'a')"},
            {"argument checks by method name", "local s = 'a' return s:gmatch()"},
            {"argument checks of gfind", "return string.gfind('a')"},
        };
        for (const auto& c : cases)
            QTest::newRow(c.name) << QByteArray(c.code);
    }
    void sameAsStandalone()
    {
        QFETCH(QByteArray, chunk);
        const QByteArray theirs = standalone(chunk);
        // A crash is ruled out first, so that a row in the wrong table fails with that reason and
        // not as a mere difference.
        QVERIFY2(theirs != "crashed", "lua5.1 did not survive it");
        QCOMPARE(evaluateAll(chunk), theirs);
    }

    void refusedWhereStandaloneCrashes_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        // An item a? recurses only after it has taken a letter, so these rows need as many letters
        // as items to go 200000 calls deep.
        const QByteArray deep = "local s = string.rep('a', 200000) local p = string.rep('a?', 200000) ";
        QTest::newRow("gfind") << deep + "for x in string.gfind(s, p) do end";
        QTest::newRow("gfind inside pcall") << deep + "return pcall(function() for x in string.gfind(s, p) do end end)";
        QTest::newRow("gmatch by method") << deep + "for x in s:gmatch(p) do end";
        QTest::newRow("find") << deep + "return s:find(p)";
        // Lazy a- and greedy a* recurse even when they take nothing, so ten letters are enough to
        // reach the depth.
        QTest::newRow("match of lazy items") << QByteArray("return string.rep('a', 10) :match(string.rep('a-', 200000))");
        QTest::newRow("gsub of greedy items") << QByteArray("return string.rep('a', 10) :gsub(string.rep('a*', 200000), '')");
    }
    void refusedWhereStandaloneCrashes()
    {
        QFETCH(QByteArray, chunk);
        // Shows that lua5.1 really dies on this chunk; without that the row would not belong here.
        QCOMPARE(standalone(chunk), QByteArray("crashed"));
        const QByteArray ours = evaluateAll(chunk);
        // contains() and not a comparison, because the text around the message differs: a position
        // in front of it, or false when the chunk caught the error itself.
        QVERIFY2(ours.contains("pattern too complex"), ours.constData());
        QCOMPARE(evaluate("return ('ok'):match('%a+')"), QByteArray("ok"));
    }
};

QTEST_MAIN(TestPatterns)
#include "tst_patterns.moc"
