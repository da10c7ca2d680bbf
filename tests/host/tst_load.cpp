// Loading chunks: the replaced loaders behave as the standalone interpreter's
// in every case but binary chunks, which every load path refuses.

#include "AppFixture.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lua.hpp>

namespace {

// Checks how source and binary chunks are loaded, by running small Lua expressions and comparing
// the one line that each prints. An expression is wrapped by caseScript and written to case.lua,
// and the text from driver then loads that file. For ordinary source the same file also goes
// through a standalone lua5.1, whose output is the expected value. For binary chunks the expected
// messages are written out, since there the program differs on purpose. The fixture files are made
// once in a temporary directory, and the script is reset before each row.
lua_State* L() { return FormConsole->m_pLua; }
void run(const QByteArray& chunk) { RunChunk(L(), chunk.constData(), size_t(chunk.size())); }

// Run by the standalone interpreter and by the program alike: one case, its
// results shown on one line. `pieces` makes a reader for load.
const char kCasePrelude[] = R"(
local function show(...)
  local t = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    t[i] = type(v) == 'function' and 'function' or tostring(v)
  end
  return table.concat(t, ' | ')
end
local function pack(...) return {n = select('#', ...), ...} end
function pieces(...)
  local list, i = {...}, 0
  return function() i = i + 1 return list[i] end
end
package.path = DIR .. '/?.lua'
package.cpath = DIR .. '/?.so'
)";

// The issue's reproducer: a dump whose constant names are cut out.
const char kCrafted[] = "local d = string.dump(assert(loadstring('local zzqqzz = nil; zzqqzz.y = 1'))) "
                        "local name = 'zzqqzz\\0' "
                        "local i = d:find(string.char(#name, 0, 0, 0, 0, 0, 0, 0) .. name, 1, true) "
                        "bad = d:sub(1, i - 1) .. string.char(0, 0, 0, 0, 0, 0, 0, 0) .. d:sub(i + 8 + #name) ";

// The outer pcall turns a raised error into "false | message", while a loader that returns nil and
// a message gives "true | nil | message". Packing with a count n and unpacking up to it keeps nil
// results, which a plain table length could lose. show joins everything into one string, so print
// makes a single call to the output.
QByteArray caseScript(const QByteArray& expression)
{
    return kCasePrelude + QByteArray("print(show(pcall(function() local r = pack(") + expression
        + ") return unpack(r, 1, r.n) end)))\n";
}

// Runs the case file through loadstring with a fixed name, so that positions
// in messages read the same in both interpreters.
QByteArray driver(const QString& dir)
{
    // DIR is a global because the case file is a chunk of its own and could not see a local. The
    // path goes into a single-quoted Lua string, so it must hold no quote or backslash.
    return "DIR = '" + dir.toUtf8() + "' local f = io.open(DIR .. '/case.lua') local s = f:read('*a') f:close() "
           "assert(loadstring(s, '=case'))()";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncating matters because case.lua is rewritten for every row, and a shorter case would
    // keep the tail of a longer one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Colours are dropped, since the standalone interpreter has none. A message with line breaks fills
// several pane lines, and joining them restores the original text.
QByteArray joinedLines(const PaneLines& lines)
{
    QByteArrayList texts;
    for (const PaneLine& line : lines)
        texts << line.first;
    return texts.join('\n');
}

} // namespace

class TestLoad : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The tests move into the temporary directory. The old one is restored at the end, so that the
    // process does not stand in a directory about to be removed.
    QString m_oldDirectory;
    // Stays empty when no interpreter is found, which makes the comparison rows skip instead of
    // fail.
    QString m_standalone;

    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // The text in before is pasted between quotes in Lua source, so a line break must come as the
    // escape \\n and not as a real one.
    void binaryFile(const char* name, const QByteArray& before = {})
    {
        // The dump comes from this program's own state; string.dump still works.
        run("local f = assert(io.open('" + path(name).toUtf8() + "', 'wb')) f:write(" + (before.isEmpty() ? QByteArray() : "'" + before + "' .. ")
            + "string.dump(function() return 1 end)) f:close()");
        // An empty pane shows that the script raised nothing, so the file was opened and written.
        // It needs an empty pane beforehand too, and therefore a reset earlier on.
        QCOMPARE(editorLines(), PaneLines{});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_standalone = QStandardPaths::findExecutable(QStringLiteral("lua5.1"));
        // The forms come before the binary files, because those are written by a script and need
        // the Lua state.
        CreateForms();
        m_oldDirectory = QDir::currentPath();
        writeFile(path("syntax.lua"), "x =");
        writeFile(path("values.lua"), "return 1, 2");
        writeFile(path("shebang.lua"), "#!/usr/bin/lua\nreturn 3");
        // require passes the module name to the chunk, so this module's value is "good goodmod".
        writeFile(path("goodmod.lua"), "return 'good ' .. ...");
        writeFile(path("badmod.lua"), "local = 1");
        writeFile(path("errmod.lua"), "error('in module')");
        FormMain->ResetScript();
        binaryFile("binary.luac");
        binaryFile("binmod.lua");
        // The dump follows a first line starting with #, which loadfile skips, so the binary mark
        // is not at the start of the file.
        binaryFile("shebangbinary.lua", "#!/usr/bin/lua\\n");
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }
    void init() { FormMain->ResetScript(); }

    // Each case as the standalone interpreter gives it, byte for byte.
    void sameAsStandalone_data()
    {
        QTest::addColumn<QByteArray>("expression");
        // Pairs of row name and expression. The expression must be valid inside the call pack( ...
        // ), so a case that needs statements is wrapped in a function called at once.
        const char* const cases[][2] = {
            {"loadstring: no argument", "loadstring()"},
            {"loadstring: table", "loadstring({})"},
            {"loadstring: syntax error", "loadstring('x =')"},
            {"loadstring: named =", "loadstring('x =', '=named')"},
            {"loadstring: named @", "loadstring('x =', '@file.lua')"},
            {"loadstring: long first line cut", "loadstring(string.rep('y', 100) .. ' =')"},
            {"loadstring: second line dropped from the name", "loadstring('x = 1\\nx =')"},
            {"loadstring: bad name", "loadstring('x = 1', {})"},
            {"loadstring: runs", "loadstring('return 1 + 1, ...')(5)"},
            {"loadstring: starts with #", "loadstring('# x')"},
            {"load: no argument", "load()"},
            {"load: string", "load('return 1')"},
            {"load: empty reader", "load(pieces())"},
            {"load: pieces", "load(pieces('return ', '4', '2'))()"},
            {"load: number piece", "load(pieces('return ', 7))()"},
            {"load: table piece", "load(pieces({}))"},
            {"load: reader error", "load(function() error('in reader') end)"},
            {"load: named", "load(pieces('x ='), 'name')"},
            {"load: bad name", "load(pieces(), {})"},
            {"load: empty first piece, then more", "load(pieces('', 'return 9'))()"},
            {"loadfile: table", "loadfile({})"},
            {"loadfile: missing", "loadfile(DIR .. '/missing.lua')"},
            {"loadfile: directory", "loadfile(DIR)"},
            {"loadfile: syntax error", "loadfile(DIR .. '/syntax.lua')"},
            {"loadfile: shebang line", "loadfile(DIR .. '/shebang.lua')()"},
            {"dofile: values", "dofile(DIR .. '/values.lua')"},
            {"dofile: missing", "dofile(DIR .. '/missing.lua')"},
            {"dofile: syntax error", "dofile(DIR .. '/syntax.lua')"},
            {"dofile: table", "dofile({})"},
            {"require: module", "require('goodmod')"},
            {"require: syntax error", "require('badmod')"},
            {"require: error in module", "require('errmod')"},
            {"require: missing", "require('nomod')"},
            {"require: table", "require({})"},
            {"require: path not a string", "(function() package.path = {} return require('x') end)()"},
            {"require: loader called directly", "package.loaders[2]()"},
            {"require: loader finds nothing", "package.loaders[2]('nomod')"},
            {"string.dump", "type(string.dump(function() end))"},
        };
        for (const auto& row : cases)
            QTest::newRow(row[0]) << QByteArray(row[1]);
    }
    void sameAsStandalone()
    {
        if (m_standalone.isEmpty())
            QSKIP("no standalone lua5.1 to compare with");
        QFETCH(QByteArray, expression);
        // One file serves both interpreters, so a difference in the output can only come from how
        // they load and run it.
        writeFile(path("case.lua"), caseScript(expression));

        QProcess standalone;
        standalone.setWorkingDirectory(m_dir.path());
        // The program changes to the same directory below, so relative paths mean the same thing
        // on both sides.
        standalone.start(m_standalone, {QStringLiteral("-e"), QString::fromUtf8(driver(m_dir.path()))});
        // Gives the child an end of input, so that it cannot wait for typing if it reads standard
        // input.
        standalone.closeWriteChannel();
        QVERIFY(standalone.waitForFinished(10000));
        // Removes the line break that print puts after its text. The pane lines are joined without
        // a final one.
        const QByteArray expected = standalone.readAllStandardOutput().chopped(1);
        // Reached after the output is read but before it is used, so a driver that failed to start
        // shows its own error text and not a confusing mismatch.
        QVERIFY2(standalone.exitCode() == 0, standalone.readAllStandardError().constData());

        QDir::setCurrent(m_dir.path());
        run(driver(m_dir.path()));
        QCOMPARE(joinedLines(editorLines()), expected);
        QCOMPARE(lua_gettop(L()), 0);
    }

    void binaryRefused_data()
    {
        QTest::addColumn<QByteArray>("expression");
        QTest::addColumn<QByteArray>("result");
        // Messages name the full path, which differs from run to run, so the expected texts are
        // built from the directory.
        const QByteArray dir = m_dir.path().toUtf8();
        const QByteArray dump = "string.dump(function() end)";
        // With no name given, the chunk's own text would be the name. For a binary chunk the
        // message says "binary string" instead of showing raw bytes.
        QTest::newRow("loadstring") << "loadstring(" + dump + ")"
                                    << QByteArray("true | nil | binary string: attempt to load a binary chunk");
        // A leading = means that the name is shown as it stands; the next row, without it, is
        // shown in the [string "..."] form.
        QTest::newRow("loadstring, named") << "loadstring(" + dump + ", '=dumped')"
                                           << QByteArray("true | nil | dumped: attempt to load a binary chunk");
        QTest::newRow("loadstring, string name") << "loadstring(" + dump + ", 'dumped')"
                                                 << QByteArray("true | nil | [string \"dumped\"]: attempt to load a binary chunk");
        // The global bad is set by the lines that binaryRefused puts in front of every case.
        QTest::newRow("loadstring, crafted") << QByteArray("loadstring(bad)")
                                             << QByteArray("true | nil | binary string: attempt to load a binary chunk");
        // The first byte alone decides. What follows here is no dump at all, yet the answer is the
        // same as for a real one.
        QTest::newRow("loadstring, ESC then text") << QByteArray("loadstring('\\27 = 1')")
                                                   << QByteArray("true | nil | binary string: attempt to load a binary chunk");
        QTest::newRow("load") << "load(pieces(" + dump + "))"
                              << QByteArray("true | nil | (load): attempt to load a binary chunk");
        // The first piece holds nothing but the ESC byte, so the check cannot depend on seeing the
        // whole signature in one piece.
        QTest::newRow("load, one byte at a time") << QByteArray("load(pieces('\\27', 'LuaQ'), '=bytes')")
                                                  << QByteArray("true | nil | bytes: attempt to load a binary chunk");
        QTest::newRow("loadfile") << QByteArray("loadfile(DIR .. '/binary.luac')")
                                  << "true | nil | " + dir + "/binary.luac: attempt to load a binary chunk";
        // The check has to look at what follows the skipped line, not just at the first byte of
        // the file.
        QTest::newRow("loadfile, after a shebang line") << QByteArray("loadfile(DIR .. '/shebangbinary.lua')")
                                                        << "true | nil | " + dir + "/shebangbinary.lua: attempt to load a binary chunk";
        // dofile and require raise the message where loadfile returns it, hence "false" and no
        // nil.
        QTest::newRow("dofile") << QByteArray("dofile(DIR .. '/binary.luac')")
                                << "false | " + dir + "/binary.luac: attempt to load a binary chunk";
        QTest::newRow("require") << QByteArray("require('binmod')")
                                 << "false | error loading module 'binmod' from file '" + dir + "/binmod.lua':\n\t" + dir
                + "/binmod.lua: attempt to load a binary chunk";
        // loadstring returns nil and a message, so the inner pcall tries to call nil and gives
        // false with its own message. The outer pcall saw no error and puts true in front.
        QTest::newRow("the crafted chunk called") << QByteArray("pcall(loadstring(bad))")
                                                  << QByteArray("true | false | attempt to call a nil value");
    }
    void binaryRefused()
    {
        QFETCH(QByteArray, expression);
        QFETCH(QByteArray, result);
        writeFile(path("case.lua"), kCrafted + caseScript(expression));
        run(driver(m_dir.path()));
        QCOMPARE(joinedLines(editorLines()), result);
        // Shows that the state still works after the refusal and that print was not disturbed.
        run("print('alive')");
        QCOMPARE(editorLines().last(), blue("alive"));
    }

    // The issue's reproducer typed into the editor and the console.
    void reproducerInEditorAndConsole_data()
    {
        QTest::addColumn<QByteArray>("last");
        QTest::addColumn<PaneLine>("line");
        // print sends false and the message as two lines, so the last one is the message, in blue
        // because nothing was raised.
        QTest::newRow("as written") << QByteArray("print(pcall(loadstring(bad)))")
                                    << PaneLine(blue("attempt to call a nil value"));
        // assert raises the loader's message, with the position of the calling line put before it.
        QTest::newRow("asserted") << QByteArray("assert(loadstring(bad))")
                                  << PaneLine(red("[string \"line\"]:1: binary string: attempt to load a binary chunk"));
    }
    void reproducerInEditorAndConsole()
    {
        QFETCH(QByteArray, last);
        QFETCH(PaneLine, line);
        // The script is a single line, as the console input needs. Its zero bytes are still
        // written as Lua escapes, so passing it as a C string does not cut it short.
        const QByteArray script = QByteArray(kCrafted).replace("bad =", "local bad =") + last;
        FormMain->m_reCode->setTextBytes(script.constData());
        FormMain->SpeedButton3Click();
        QCOMPARE(editorLines().last(), line);

        // Clears the panes and the state, so the second half cannot pass on what the editor run
        // left behind.
        FormMain->ResetScript();
        FormConsole->m_edInput->setText(QString::fromUtf8(script));
        QTest::keyClick(FormConsole->m_edInput, Qt::Key_Return);
        QCOMPARE(consoleLines().last(), line);
        run("print('alive')");
        QCOMPARE(editorLines().last(), blue("alive"));
    }

    void escSourceRefused()
    {
        // The hex escape ends before L, which is no hex digit, so the text starts with byte 27. If
        // it were run as source, 'never' would show up in the pane.
        const QByteArray source = "\x1bLuaQ print('never')";
        FormMain->m_reCode->setTextBytes(source.constData());
        FormMain->SpeedButton3Click();
        // The message has no line number, because the chunk is turned down before parsing begins.
        QCOMPARE(editorLines(), PaneLines{red("[string \"line\"]: attempt to load a binary chunk")});

        // The same file as main.lua at Game Start.
        writeFile(path("main.lua"), source);
        // The file is found by its plain name, so the current directory has to be the one that
        // holds it.
        QDir::setCurrent(m_dir.path());
        FormMain->SpeedButton7Click();
        // The line from the first run is gone. These two belong to the start: the refused file,
        // then a call to a function that the file had no chance to define.
        QCOMPARE(editorLines(), (PaneLines{red("[string \"line\"]: attempt to load a binary chunk"),
                                           red("attempt to call a nil value")}));
        FormScreen->hide();
        // Leaves no main.lua behind for another start in this directory to pick up.
        QFile::remove(path("main.lua"));
    }
};

QTEST_MAIN(TestLoad)
#include "tst_load.moc"
