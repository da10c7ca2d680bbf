/*
 * Holds the words a script editor can complete, with a call tip for those that take arguments or
 * are called. Four constant tables are the source; listOf turns each into a list, and kAll joins
 * the four once, when the program's statics are built. The accessors hand out either one table as
 * a fresh list or the joined list by reference, and tipFor searches the joined list. A word added
 * to a table therefore reaches its own accessor, all() and tipFor without any further change. Code
 * that runs in another file's static initialisers cannot count on kAll being filled yet.
 */
#include "editor/ScriptWords.h"

#include <algorithm>
#include <iterator>

namespace {

// Each entry pairs the word with the tip shown for it. The first string must be spelt exactly as
// in a script, because tipFor compares it byte for byte; the second is display text only, so a
// change to a function's arguments has to be repeated here by hand. Functions without arguments
// keep their empty parentheses, which sets them apart from words whose tip is null.
const ScriptWord kScreenFunctions[] = {
    {"SetFontColor", "SetFontColor(colour)"},
    {"SetFontStyle", "SetFontStyle(name)"},
    {"ClearFontStyle", "ClearFontStyle()"},
    {"SetFontSize", "SetFontSize(points)"},
    {"SetPixelColor", "SetPixelColor(colour)"},
    {"ShowMessage", "ShowMessage(text)"},
    {"ClearScreen", "ClearScreen()"},
    {"SetCaption", "SetCaption(text)"},
    {"TextOut", "TextOut(x, y, text)"},
    {"TextBoxOut", "TextBoxOut(x, y, text)"},
    {"PixelOut", "PixelOut(x, y)"},
    {"LineOut", "LineOut(x1, y1, x2, y2)"},
    {"BoxOut", "BoxOut(x1, y1, x2, y2)"},
    {"FillBoxOut", "FillBoxOut(left, top, right, bottom)"},
    {"ImageOut", "ImageOut(x, y, file)"},
    {"SetTimerInterval", "SetTimerInterval(ms)"},
    {"TimerStart", "TimerStart()"},
    {"TimerStop", "TimerStop()"},
};

// A table of its own lets callbacks() give these names separately from the screen functions.
// tipFor makes no such difference, since it searches the joined list: "MouseMove" gives
// "MouseMove(x, y)" just as "LineOut" gives its own tip.
const ScriptWord kCallbacks[] = {
    {"main", "main()"},
    {"MouseLeftDown", "MouseLeftDown(x, y)"},
    {"MouseMiddleDown", "MouseMiddleDown(x, y)"},
    {"MouseRightDown", "MouseRightDown(x, y)"},
    {"MouseLeftUp", "MouseLeftUp(x, y)"},
    {"MouseMiddleUp", "MouseMiddleUp(x, y)"},
    {"MouseRightUp", "MouseRightUp(x, y)"},
    {"MouseMove", "MouseMove(x, y)"},
    {"WindowUpdate", "WindowUpdate()"},
    {"TimerMain", "TimerMain()"},
};

// The 21 reserved words of Lua 5.1; "goto" is absent because it became reserved only in Lua 5.2. A
// keyword is not called, so its tip is null, and tipFor answers for "while" just as it does for a
// word it does not know.
const ScriptWord kKeywords[] = {
    {"and", nullptr},  {"break", nullptr}, {"do", nullptr},     {"else", nullptr},   {"elseif", nullptr},
    {"end", nullptr},  {"false", nullptr}, {"for", nullptr},    {"function", nullptr}, {"if", nullptr},
    {"in", nullptr},   {"local", nullptr}, {"nil", nullptr},    {"not", nullptr},    {"or", nullptr},
    {"repeat", nullptr}, {"return", nullptr}, {"then", nullptr}, {"true", nullptr},   {"until", nullptr},
    {"while", nullptr},
};

// What luaL_openlibs of Lua 5.1 gives a state, deprecated names included.
const ScriptWord kStandardLibrary[] = {
    // base
    {"assert", "assert(v [, message])"},
    {"collectgarbage", "collectgarbage(opt [, arg])"},
    {"dofile", "dofile(filename)"},
    {"error", "error(message [, level])"},
    {"gcinfo", "gcinfo()"},
    {"getfenv", "getfenv(f)"},
    {"getmetatable", "getmetatable(object)"},
    {"ipairs", "ipairs(t)"},
    {"load", "load(func [, chunkname])"},
    {"loadfile", "loadfile(filename)"},
    {"loadstring", "loadstring(string [, chunkname])"},
    {"module", "module(name [, ...])"},
    {"newproxy", "newproxy([boolean or proxy])"},
    {"next", "next(table [, index])"},
    {"pairs", "pairs(t)"},
    {"pcall", "pcall(f, arg1, ...)"},
    {"print", "print(...)"},
    {"rawequal", "rawequal(v1, v2)"},
    {"rawget", "rawget(table, index)"},
    {"rawset", "rawset(table, index, value)"},
    {"require", "require(modname)"},
    {"select", "select(index, ...)"},
    {"setfenv", "setfenv(f, table)"},
    {"setmetatable", "setmetatable(table, metatable)"},
    {"tonumber", "tonumber(e [, base])"},
    {"tostring", "tostring(e)"},
    {"type", "type(v)"},
    {"unpack", "unpack(list [, i [, j]])"},
    {"xpcall", "xpcall(f, err)"},
    {"_G", nullptr},
    {"_VERSION", nullptr},
    // coroutine
    {"coroutine", nullptr},
    {"coroutine.create", "coroutine.create(f)"},
    {"coroutine.resume", "coroutine.resume(co [, val1, ...])"},
    {"coroutine.running", "coroutine.running()"},
    {"coroutine.status", "coroutine.status(co)"},
    {"coroutine.wrap", "coroutine.wrap(f)"},
    {"coroutine.yield", "coroutine.yield(...)"},
    // debug
    {"debug", nullptr},
    {"debug.debug", "debug.debug()"},
    {"debug.getfenv", "debug.getfenv(o)"},
    {"debug.gethook", "debug.gethook([thread])"},
    {"debug.getinfo", "debug.getinfo([thread,] function [, what])"},
    {"debug.getlocal", "debug.getlocal([thread,] level, local)"},
    {"debug.getmetatable", "debug.getmetatable(object)"},
    {"debug.getregistry", "debug.getregistry()"},
    {"debug.getupvalue", "debug.getupvalue(func, up)"},
    {"debug.setfenv", "debug.setfenv(object, table)"},
    {"debug.sethook", "debug.sethook([thread,] hook, mask [, count])"},
    {"debug.setlocal", "debug.setlocal([thread,] level, local, value)"},
    {"debug.setmetatable", "debug.setmetatable(object, table)"},
    {"debug.setupvalue", "debug.setupvalue(func, up, value)"},
    {"debug.traceback", "debug.traceback([thread,] [message [, level]])"},
    // io
    {"io", nullptr},
    {"io.close", "io.close([file])"},
    {"io.flush", "io.flush()"},
    {"io.input", "io.input([file])"},
    {"io.lines", "io.lines([filename])"},
    {"io.open", "io.open(filename [, mode])"},
    {"io.output", "io.output([file])"},
    {"io.popen", "io.popen(prog [, mode])"},
    {"io.read", "io.read(...)"},
    {"io.stderr", nullptr},
    {"io.stdin", nullptr},
    {"io.stdout", nullptr},
    {"io.tmpfile", "io.tmpfile()"},
    {"io.type", "io.type(obj)"},
    {"io.write", "io.write(...)"},
    // math
    {"math", nullptr},
    {"math.abs", "math.abs(x)"},
    {"math.acos", "math.acos(x)"},
    {"math.asin", "math.asin(x)"},
    {"math.atan", "math.atan(x)"},
    {"math.atan2", "math.atan2(y, x)"},
    {"math.ceil", "math.ceil(x)"},
    {"math.cos", "math.cos(x)"},
    {"math.cosh", "math.cosh(x)"},
    {"math.deg", "math.deg(x)"},
    {"math.exp", "math.exp(x)"},
    {"math.floor", "math.floor(x)"},
    {"math.fmod", "math.fmod(x, y)"},
    {"math.frexp", "math.frexp(x)"},
    {"math.huge", nullptr},
    {"math.ldexp", "math.ldexp(m, e)"},
    {"math.log", "math.log(x)"},
    {"math.log10", "math.log10(x)"},
    {"math.max", "math.max(x, ...)"},
    {"math.min", "math.min(x, ...)"},
    {"math.mod", "math.mod(x, y)"},
    {"math.modf", "math.modf(x)"},
    {"math.pi", nullptr},
    {"math.pow", "math.pow(x, y)"},
    {"math.rad", "math.rad(x)"},
    {"math.random", "math.random([m [, n]])"},
    {"math.randomseed", "math.randomseed(x)"},
    {"math.sin", "math.sin(x)"},
    {"math.sinh", "math.sinh(x)"},
    {"math.sqrt", "math.sqrt(x)"},
    {"math.tan", "math.tan(x)"},
    {"math.tanh", "math.tanh(x)"},
    // os
    {"os", nullptr},
    {"os.clock", "os.clock()"},
    {"os.date", "os.date([format [, time]])"},
    {"os.difftime", "os.difftime(t2, t1)"},
    {"os.execute", "os.execute([command])"},
    {"os.exit", "os.exit([code])"},
    {"os.getenv", "os.getenv(varname)"},
    {"os.remove", "os.remove(filename)"},
    {"os.rename", "os.rename(oldname, newname)"},
    {"os.setlocale", "os.setlocale(locale [, category])"},
    {"os.time", "os.time([table])"},
    {"os.tmpname", "os.tmpname()"},
    // package
    {"package", nullptr},
    {"package.config", nullptr},
    {"package.cpath", nullptr},
    {"package.loaded", nullptr},
    {"package.loaders", nullptr},
    {"package.loadlib", "package.loadlib(libname, funcname)"},
    {"package.path", nullptr},
    {"package.preload", nullptr},
    {"package.seeall", "package.seeall(module)"},
    // string
    {"string", nullptr},
    {"string.byte", "string.byte(s [, i [, j]])"},
    {"string.char", "string.char(...)"},
    {"string.dump", "string.dump(function)"},
    {"string.find", "string.find(s, pattern [, init [, plain]])"},
    {"string.format", "string.format(formatstring, ...)"},
    {"string.gfind", "string.gfind(s, pattern)"},
    {"string.gmatch", "string.gmatch(s, pattern)"},
    {"string.gsub", "string.gsub(s, pattern, repl [, n])"},
    {"string.len", "string.len(s)"},
    {"string.lower", "string.lower(s)"},
    {"string.match", "string.match(s, pattern [, init])"},
    {"string.rep", "string.rep(s, n)"},
    {"string.reverse", "string.reverse(s)"},
    {"string.sub", "string.sub(s, i [, j])"},
    {"string.upper", "string.upper(s)"},
    // table
    {"table", nullptr},
    {"table.concat", "table.concat(table [, sep [, i [, j]]])"},
    {"table.foreach", "table.foreach(table, f)"},
    {"table.foreachi", "table.foreachi(table, f)"},
    {"table.getn", "table.getn(table)"},
    {"table.insert", "table.insert(table, [pos,] value)"},
    {"table.maxn", "table.maxn(table)"},
    {"table.remove", "table.remove(table [, pos])"},
    {"table.setn", "table.setn(table, n)"},
    {"table.sort", "table.sort(table [, comp])"},
};

// Taking the array by reference lets the compiler deduce N, so a table can grow or shrink without
// a count to keep in step. A plain pointer would not match, as its length would be lost.
template <std::size_t N>
QList<ScriptWord> listOf(const ScriptWord (&words)[N])
{
    return QList<ScriptWord>(std::begin(words), std::end(words));
}

// Every list in one, in the order completion offers them.
const QList<ScriptWord> kAll =
    listOf(kScreenFunctions) + listOf(kCallbacks) + listOf(kKeywords) + listOf(kStandardLibrary);

} // namespace

namespace ScriptWords {

// This accessor and the next three build a new list on each call, so a caller may sort or extend
// the result without touching kAll or the tables. Code that asks often should keep the list it
// got.
QList<ScriptWord> screenFunctions() { return listOf(kScreenFunctions); }
QList<ScriptWord> callbacks() { return listOf(kCallbacks); }
QList<ScriptWord> keywords() { return listOf(kKeywords); }
// Library members are listed under their full dotted names, and the library's own name is a
// separate entry without a tip: "table" and "table.insert" are two words. A caller that completes
// only the part after the dot has to split the name itself.
QList<ScriptWord> standardLibrary() { return listOf(kStandardLibrary); }

// Returned by reference, so no list is copied; kAll is constant and lasts until the program's
// statics are destroyed. It starts with "SetFontColor" and ends with "table.sort", following the
// order of the tables.
const QList<ScriptWord>& all() { return kAll; }

// Null has two meanings here: the name is in no table, or it is a word without a tip, such as
// "math.pi" or "end". A caller that must tell them apart has to search all() itself. A tip that is
// returned is a string literal, so it stays valid for the whole run and must not be freed.
const char* tipFor(QByteArrayView name)
{
    // The whole name must match, case included: "string.format" is found, while "format" and
    // "String.format" are not. An empty name finds nothing, as no table holds an empty word. The
    // search runs from the front and stops at the first match, so if a name were ever put in two
    // tables, the tip from the earlier table would win.
    const auto found = std::find_if(kAll.begin(), kAll.end(),
                                    [name](const ScriptWord& word) { return name == QByteArrayView(word.name); });
    // The end iterator refers to no word, so it has to be ruled out before tip is read.
    return found == kAll.end() ? nullptr : found->tip;
}

} // namespace ScriptWords
