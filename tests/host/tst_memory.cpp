// The memory cap: a script that outgrows it gets Lua's own "not enough
// memory" error, the state goes on, and the memory comes back.

#include "AppFixture.h"
#include "BenchSupport.h"
#include "host/ScriptMemory.h"
#include "host/ScriptState.h"

#include <lua.hpp>

namespace {

// 64 MB, small enough that the scripts below hit it quickly: 1000 strings of a megabyte can't fit,
// ten can.
constexpr size_t kTestCap = size_t(64) << 20;

lua_State* L() { return FormConsole->m_pLua; }
void run(const QByteArray& chunk) { RunChunk(L(), chunk.constData(), size_t(chunk.size())); }

} // namespace

// SetScriptMemoryCap names no state, so what one test sets holds for the next. Tests that change
// the cap put it back before their first check, because a failed QVERIFY or QCOMPARE leaves the
// function at once.
class TestMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CreateForms();
        SetScriptMemoryCap(kTestCap);
    }
    void cleanupTestCase()
    {
        // Zero brings back the default cap, as defaultCap() shows.
        SetScriptMemoryCap(0);
        DestroyForms();
    }
    void init() { FormMain->ResetScript(); }

    void defaultCap()
    {
        SetScriptMemoryCap(0);
        const size_t cap = ScriptMemoryCap();
        SetScriptMemoryCap(kTestCap);
        qInfo("default cap on this machine: %zu bytes (%.2f GB)", cap, double(cap) / (1 << 30));
        QVERIFY(cap > kTestCap);
        QVERIFY(cap <= (size_t(4) << 30));
    }

    void growthRefused_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("error");
        const QByteArray memory = "not enough memory";
        // Lua keeps one copy of equal strings, so the number appended to each makes it a string of
        // its own.
        QTest::newRow("megabyte strings in a table")
            << QByteArray("t = {} for i = 1, 1000 do t[i] = string.rep('x', 2^20) .. i end") << memory;
        // 2^27 bytes are 128 MB, twice the cap in one request.
        QTest::newRow("one string too long") << QByteArray("s = string.rep('x', 2^27)") << memory;
        QTest::newRow("a table's array part") << QByteArray("t = {} for i = 1, 2^25 do t[i] = i end") << memory;
        // The 200 entries are one and the same string of a megabyte, so filling the table costs
        // little; the 200 MB result is what does not fit.
        QTest::newRow("concatenation")
            << QByteArray("t = {} for i = 1, 200 do t[i] = string.rep('y', 2^20) end s = table.concat(t)") << memory;
        // wrap puts the position in front, as it does for any error.
        QTest::newRow("inside a coroutine")
            << QByteArray("coroutine.wrap(function() t = {} for i = 1, 1000 do t[i] = string.rep('x', 2^20) .. i end end)()")
            << "[string \"line\"]:1: " + memory;
    }
    void growthRefused()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, error);
        run("collectgarbage()");
        const size_t before = ScriptMemoryInUse(L());
        run(chunk);
        QCOMPARE(editorLines(), PaneLines{red(error)});
        QVERIFY(ScriptMemoryInUse(L()) <= kTestCap);

        // Usable afterwards, and the memory is back after a collection.
        run("t, s = nil collectgarbage() print('alive', pcall(string.rep, 'x', 2^28))");
        // The 256 MB request fails again under pcall, and print gives its arguments a line each.
        QCOMPARE(editorLines(), (PaneLines{red(error), blue("alive"), blue("false"), blue("not enough memory")}));
        // Lua halves its concatenation buffer at each collection.
        run("collectgarbage() collectgarbage()");
        QVERIFY(ScriptMemoryInUse(L()) < before + (4 << 20));
        QCOMPARE(lua_gettop(L()), 0);
    }

    void pcallCatchesIt()
    {
        // The table is local to the failed function, so the collection can free it and ten more
        // megabytes fit.
        run("local ok, e = pcall(function() local t = {} for i = 1, 1000 do t[i] = string.rep('x', 2^20) .. i end end) "
            "print(ok, e) collectgarbage() local t = {} for i = 1, 10 do t[i] = string.rep('x', 2^20) .. i end print(#t)");
        QCOMPARE(editorLines(), (PaneLines{blue("false"), blue("not enough memory"), blue("10")}));
    }

    void residentMemoryComesBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer holds freed memory back in its quarantine");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        // Asked on a line of its own, since a compiler without __has_feature could not parse the
        // call.
        QSKIP("the sanitizer holds freed memory back in its quarantine");
#endif
#endif
        run("collectgarbage()");
        const double before = residentMegabytes();
        run("t = {} for i = 1, 1000 do t[i] = string.rep('x', 2^20) .. i end");
        // t is global and still holds what was allocated up to the error, so this reading is taken
        // with the memory full.
        const double full = residentMegabytes();
        run("t = nil collectgarbage()");
        const double after = residentMegabytes();
        qInfo("resident: %.1f MB before, %.1f MB at the cap, %.1f MB after collection", before, full, after);
        QCOMPARE(editorLines(), PaneLines{red("not enough memory")});
        QVERIFY(full > before + 32);
        QVERIFY2(after < before + 16, "memory did not come back after collection");
    }

    // A state that can't be made under the cap is reported, not a crash.
    void capBelowAFreshState()
    {
        SetScriptMemoryCap(4096);
        FormMain->ResetScript();
        // Raising the cap makes no state by itself: L() stays null until the next ResetScript.
        SetScriptMemoryCap(kTestCap);
        QVERIFY(!L());
        run("print(1)");
        QCOMPARE(editorLines().size(), 1);
        QCOMPARE(editorLines().first().second, int(OutputPane::Red));
        FormMain->ResetScript();
        run("print(1)");
        QCOMPARE(editorLines(), PaneLines{blue("1")});
    }
};

QTEST_MAIN(TestMemory)
#include "tst_memory.moc"
