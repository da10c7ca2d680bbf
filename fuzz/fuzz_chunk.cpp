// Script text through RunChunk, each input in a fresh state with a small
// memory cap and a step limit: the outcome is a clean run or exactly one
// error line, the stack balanced and the state usable; never a crash, a hang
// or a leak.
//
// The first byte picks the mode: even, the rest of the bytes are the text as
// they are; odd, each byte picks a Lua 5.1 token, so that the soups get past
// the parser into the virtual machine and the libraries. The Lua library is
// a prebuilt one without coverage, so the soups, not the feedback, have to
// reach its deeper paths.

#include "host/ScriptMemory.h"
#include "host/ScriptOutput.h"
#include "host/ScriptState.h"

#include <lua.hpp>

#include <QByteArray>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A few megabytes: enough for real work, small enough that a soup which
// doubles a string runs into it within milliseconds.
constexpr size_t kMemoryCap = size_t(16) * 1024 * 1024;
// The count hook fires every kStepChunk instructions; the chunk is ended
// after kStepLimit of them.
constexpr int kStepChunk = 100;
constexpr int kStepLimit = 200;
// A chunk that runs longer, in slow C calls (a loop of string.rep calls
// whose results are interned, so that they never reach the memory cap), is
// stopped as the user stops it: with Escape. Once a call runs long, the
// host's own hook replaces the step limit's.
constexpr int kEscapeAfterMs = 1000;

// Counts the error lines; print lines are only counted, never kept, since a
// soup can print megabytes.
class OutputCounter : public QObject {
public:
    int errors = 0;
    int prints = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != WM_SCRIPT_OUTPUT)
            return QObject::event(e);
        const int kind = static_cast<ScriptOutputEvent*>(e)->kind();
        if (kind == OUTPUT_ERROR)
            ++errors;
        else if (kind == OUTPUT_PRINT)
            ++prints;
        else
            std::abort();
        return true;
    }
};

OutputCounter* g_output = nullptr;

// --- Step limit -----------------------------------------------------------

int g_steps = 0;
QTimer* g_escape = nullptr;

void stepHook(lua_State* L, lua_Debug*)
{
    if (++g_steps < kStepLimit)
        return;
    // From now on at every instruction, so that a script's pcall cannot
    // keep the chunk alive.
    lua_sethook(L, stepHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "step limit");
}

// --- The fuzz state -------------------------------------------------------

// Removes what could harm the machine or the fuzzer itself: files and
// processes (io, os.execute, os.remove, os.exit...), reading the standard
// input (io.read, dofile and loadfile of no name), loading C code
// (require, package.loadlib), unsetting the step limit (debug.sethook), and
// finalisers on userdata (newproxy), which run with hooks off and so could
// loop for ever.
const char kSandbox[] = R"lua(
local keep = { clock = os.clock, date = os.date, difftime = os.difftime,
               getenv = os.getenv, time = os.time }
os = keep
for _, name in ipairs { "io", "debug", "package", "require", "module",
                        "dofile", "loadfile", "newproxy" } do
  _G[name] = nil
end
)lua";

lua_State* newFuzzState()
{
    lua_State* L = NewScriptState();
    if (!L)
        std::abort();
    if (luaL_loadstring(L, kSandbox) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        std::abort();
    // The loaded table still holds the libraries that were just removed.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED"); // [loaded]
    for (const char* name : { "io", "os", "debug", "package" }) {
        lua_pushnil(L);                            // [loaded nil]
        lua_setfield(L, -2, name);                 // [loaded]
    }
    lua_pop(L, 1);                                 // []
    lua_gc(L, LUA_GCCOLLECT, 0);
    g_steps = 0;
    lua_sethook(L, stepHook, LUA_MASKCOUNT, kStepChunk);
    return L;
}

// --- Token soups ----------------------------------------------------------

const char* const kTokens[] = {
    // keywords
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function",
    "if", "in", "local", "nil", "not", "or", "repeat", "return", "then",
    "true", "until", "while",
    // operators and punctuation
    "+", "-", "*", "/", "%", "^", "#", "==", "~=", "<=", ">=", "<", ">", "=",
    "(", ")", "{", "}", "[", "]", ";", ":", ",", ".", "..", "...",
    "(", ")", "=", ",", "end", "function", "local", ".", ":",
    // names, mostly ones a soup can reuse
    "a", "b", "c", "t", "f", "x", "self", "_G", "arg",
    "a", "b", "t", "f",
    // library names
    "string", "table", "math", "coroutine", "os",
    "print", "pcall", "error", "assert", "type", "tostring", "tonumber",
    "select", "unpack", "next", "pairs", "ipairs", "rawget", "rawset",
    "rawequal", "setmetatable", "getmetatable", "setfenv", "getfenv",
    "loadstring", "load", "xpcall", "collectgarbage", "gcinfo",
    "string.rep", "string.format", "string.find", "string.match",
    "string.gmatch", "string.gsub", "string.byte", "string.char",
    "string.sub", "string.upper", "string.reverse", "string.dump",
    "table.concat", "table.insert", "table.remove", "table.sort",
    "table.maxn", "math.floor", "math.huge", "math.random", "math.fmod",
    "math.ldexp", "math.frexp", "coroutine.wrap", "coroutine.create",
    "coroutine.resume", "coroutine.yield", "coroutine.status",
    "coroutine.running", "os.date", "os.time", "os.clock",
    "__index", "__newindex", "__call", "__gc", "__mode", "__tostring",
    "__concat", "__eq", "__lt", "__le", "__len", "__unm", "__metatable",
    // numbers
    "0", "1", "2", "3", "-1", "0.5", "255", "256", "1e308", "-1e308",
    "0x7fffffff", "2147483648", "4294967296", "1e9", "0/0", "1/0", "1e-310",
    // strings
    "\"\"", "\"a\"", "'x'", "\"\\0\"", "\"\\255\"", "[[long]]", "[==[ ]] ]==]",
    "\"%d\"", "\"%s\"", "\"%5.2f\"", "\"%q\"", "\"%c\"", "\"(.-)\"",
    "\"%a+\"", "\"[^%s]*\"", "\"%b()\"", "\"%f[%w]\"", "\"a?\"", "\"()\"",
    "\"*t\"", "\"k\"", "\"v\"", "\"kv\"", "\"\\n\"", "\"\\27Lua\"",
    // a call and a loop that soups could not easily build
    "(function(...) return ... end)", "while true do", "for i = 1, 1e9 do",
    "return", "local a, b, c =",
};
constexpr size_t kTokenCount = std::size(kTokens);

QByteArray tokenSoup(const uint8_t* data, size_t size)
{
    QByteArray text;
    for (size_t i = 0; i < size; ++i) {
        text.append(kTokens[data[i] % kTokenCount]);
        text.append(' ');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(*argc, *argv);
    SetScriptMemoryCap(kMemoryCap);
    g_output = new OutputCounter;
    g_hOutputWnd = g_output;
    g_escape = new QTimer;
    g_escape->setSingleShot(true);
    g_escape->setInterval(kEscapeAfterMs);
    QObject::connect(g_escape, &QTimer::timeout, [] {
        QCoreApplication::postEvent(g_output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray text = (data[0] & 1)
        ? tokenSoup(data + 1, size - 1)
        : QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    lua_State* L = newFuzzState();
    g_output->errors = 0;
    g_escape->start();
    const CallOutcome outcome = RunChunk(L, text.constData(), size_t(text.size()));
    g_escape->stop();
    QCoreApplication::removePostedEvents(g_output);
    if (lua_gettop(L) != 0)
        std::abort();
    // Only Escape aborts a call in a plain state, and it shows no line.
    if (outcome == CallOutcome::Aborted && LastAbortReason() != AbortReason::Stopped)
        std::abort();
    if (g_output->errors != (outcome == CallOutcome::Failed ? 1 : 0))
        std::abort();

    // The state is still usable, whatever the chunk did to it.
    lua_sethook(L, nullptr, 0, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    static const char kProbe[] = "local t = {} for i = 1, 100 do t[i] = i .. '' end";
    g_output->errors = 0;
    if (RunChunk(L, kProbe, sizeof kProbe - 1) != CallOutcome::Ok || g_output->errors != 0)
        std::abort();
    CloseScriptState(L);
    return 0;
}
