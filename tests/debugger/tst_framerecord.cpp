// The function of every frame, as the debugger's hook reads it from the
// interpreter's records, against what lua_getinfo says, in every kind of
// frame a script makes.

#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <QtTest>

namespace {

// What the hook saw: frames looked at, and those that disagreed.
struct Seen {
    int frames = 0;
    // Also counts mismatches on the hook's own record, which frames leaves out.
    int wrong = 0;
};

// A Lua hook gets no user pointer, so the counts travel through this global. compareFrames uses it
// unchecked: it must be set for as long as the hook is installed.
Seen* g_seen = nullptr;

// What lua_getinfo names as the frame's function; null for a lost tail call.
const void* toldFunction(lua_State* L, lua_Debug frame)
{
    // An i_ci of 0 marks a lost tail call. Testing it first means nothing has been pushed when
    // this returns early; otherwise "f" pushes the function, popped below.
    if (frame.i_ci == 0 || !lua_getinfo(L, "f", &frame))
        return nullptr;
    const void* told = lua_topointer(L, -1);
    lua_pop(L, 1);
    return told;
}

void compareFrames(lua_State* L, lua_Debug* ar)
{
    lua_Debug frame;
    // Level 0 is the running function; lua_getstack returns 0 past the outermost level, which ends
    // the walk.
    for (int level = 0; lua_getstack(L, level, &frame); ++level) {
        ++g_seen->frames;
        g_seen->wrong += FrameFunction(L, frame) != toldFunction(L, frame);
    }
    // The hook's own record, which lua_getstack does not give.
    g_seen->wrong += FrameFunction(L, *ar) != toldFunction(L, *ar);
}

int hookCoroutines(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    // Same callback and events as the main state, so the coroutine's frames add to the same
    // counts. The count of 0 is unused without LUA_MASKCOUNT.
    lua_sethook(co, compareFrames, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    return 0;
}

} // namespace

class TestFrameRecord : public QObject {
    Q_OBJECT

private slots:
    void theCheckPassesInThisBuild() { QVERIFY(FrameRecordsReadable()); }

    void everyFrameAgreesWithTheInterpreter_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("calls and returns") << QByteArray("local function a(x) return x + 1 end\n"
                                                         "local function b(x) return a(x) * 2 end\n"
                                                         "for i = 1, 3 do b(i) end\n");
        // t(10) makes ten tail calls, each replacing its caller's frame.
        QTest::newRow("tail calls") << QByteArray("local function t(n) if n > 0 then return t(n - 1) end return n end\n"
                                                  "t(10)\n");
        // The first call has three extra arguments and gives 3 + 1 = 4; the second has none and
        // gives 1.
        QTest::newRow("varargs") << QByteArray("local function v(a, ...) return select('#', ...) + a end\n"
                                               "v(1, 2, 3, 4) v(1)\n");
        QTest::newRow("C functions and their callbacks")
            << QByteArray("local s = string.gsub('abc', '%w', function(c) return c:upper() end)\n"
                          "table.sort({3, 1, 2}, function(x, y) return x < y end)\n"
                          "pcall(error, 'x')\n");
        QTest::newRow("metamethods") << QByteArray("local t = setmetatable({}, {__index = function(_, k) return k end,\n"
                                                   "  __add = function() return 1 end})\n"
                                                   "local x = t.y .. tostring(t + t)\n");
        // Frame records are moved when they grow.
        QTest::newRow("a deep stack") << QByteArray("local function d(n) if n > 0 then return 1 + d(n - 1) end return 0 end\n"
                                                    "d(300)\n");
        // The hook is set before the first resume, so the body is watched from its start. The
        // second w() ends its coroutine; a third would raise an error.
        QTest::newRow("coroutines") << QByteArray("local co = coroutine.create(function(a)\n"
                                                  "  local b = coroutine.yield(a + 1)\n"
                                                  "  return b * 2\n"
                                                  "end)\n"
                                                  "hookCoroutine(co)\n"
                                                  "coroutine.resume(co, 1) coroutine.resume(co, 2)\n"
                                                  "local w = coroutine.wrap(function() coroutine.yield(1) end)\n"
                                                  "w() w()\n");
    }

    void everyFrameAgreesWithTheInterpreter()
    {
        QFETCH(QByteArray, script);
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "hookCoroutine", hookCoroutines);
        Seen seen;
        g_seen = &seen;
        lua_sethook(L, compareFrames, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
        // The chunk is called only if it compiled. Either failure leaves its message on top of the
        // stack.
        const bool ran = luaL_loadbuffer(L, script.constData(), size_t(script.size()), "=fixture") == 0
            && lua_pcall(L, 0, 0, 0) == 0;
        // Copied now, because lua_close frees the string.
        const QByteArray error = ran ? QByteArray() : QByteArray(lua_tostring(L, -1));
        lua_sethook(L, nullptr, 0, 0);
        lua_close(L);
        g_seen = nullptr;
        // QVERIFY2 returns from the test on failure, so the checks wait until the state is closed
        // and g_seen cleared.
        QVERIFY2(ran, error.constData());
        // Without this, a hook that never ran would pass with 0 wrong.
        QVERIFY(seen.frames > 10);
        QCOMPARE(seen.wrong, 0);
    }
};

QTEST_GUILESS_MAIN(TestFrameRecord)
#include "tst_framerecord.moc"
