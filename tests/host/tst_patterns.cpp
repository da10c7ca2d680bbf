// Patterns deep enough to overflow the matcher's C stack are refused with an
// error; every other pattern matches as the library's own matcher does.

#include "host/ScriptPatterns.h"
#include "host/ScriptState.h"

#include <QtTest>

#include <lua.hpp>

class TestPatterns : public QObject {
    Q_OBJECT

private:
    lua_State* m_L = nullptr;

    // Runs the chunk protected and gives what it returns, or its error.
    QByteArray evaluate(const QByteArray& chunk)
    {
        if (luaL_loadbuffer(m_L, chunk.constData(), size_t(chunk.size()), "line") != 0
            || lua_pcall(m_L, 0, 1, 0) != 0) {
            const QByteArray error = QByteArray("error: ") + lua_tostring(m_L, -1);
            lua_pop(m_L, 1);
            return error;
        }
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
        const struct {
            const char* name;
            const char* code;
            const char* expected;
        } cases[] = {
            {"find", "return select(2, pcall(string.find, s, deep))", "pattern too complex"},
            {"match", "return select(2, pcall(s.match, s, deep))", "pattern too complex"},
            {"gmatch", "return select(2, pcall(s.gmatch, s, deep))", "pattern too complex"},
            {"gsub", "return select(2, pcall(s.gsub, s, deep, ''))", "pattern too complex"},
            {"deep captures", "return select(2, pcall(s.match, s, string.rep('(', 300) .. 'a' .. string.rep(')', 300)))",
             "pattern too complex"},
            {"with the caller's position", "local ok, e = pcall(function() local n = s:find(deep) end) return e",
             "[string \"line\"]:1: pattern too complex"},
            {"plain find of a long text", "return string.find('x' .. deep, deep, 1, true)", "2"},
            {"200 items still match", "return #s:match(string.rep('a?', 200))", "200"},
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

    void depthBound_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<int>("depth");
        QTest::newRow("plain text") << QByteArray("abc") << 0;
        QTest::newRow("quantifiers") << QByteArray("a*b+c-d?") << 4;
        QTest::newRow("captures") << QByteArray("(a)(b)") << 4;
        QTest::newRow("quantifier inside a set") << QByteArray("[*+?-]") << 0;
        QTest::newRow("escaped quantifier") << QByteArray("%*%+") << 0;
        QTest::newRow("a leading star is a letter") << QByteArray("^*") << 0;
        QTest::newRow("unclosed set") << QByteArray("[%") << 0;
        QTest::newRow("cut balance") << QByteArray("%b(") << 0;
    }
    void depthBound()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(int, depth);
        QCOMPARE(PatternDepth(pattern.constData(), size_t(pattern.size())), depth);
    }
};

QTEST_MAIN(TestPatterns)
#include "tst_patterns.moc"
