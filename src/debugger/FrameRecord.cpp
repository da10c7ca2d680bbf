#include "debugger/FrameRecord.h"

#include <lua.hpp>


namespace {

using namespace FrameRecordLayout;

const void* functionByInfo(lua_State* L, const lua_Debug& ar)
{
    lua_Debug copy = ar;
    if (!lua_getinfo(L, "f", &copy))
        return nullptr;
    const void* function = lua_topointer(L, -1);
    lua_pop(L, 1);
    return function;
}

// The check: inside call hooks of a state of its own, every field read
// must agree with what the API tells, the plain numbers before any pointer
// is followed.
constexpr int kLoopLine = 5;

struct Check {
    int calls = 0;
    bool agrees = true;
    // The instruction of each line event, by line: a loop's body comes back
    // to the same one, other lines stand at others.
    static constexpr int kLines = 8;
    const void* lineAt[kLines] = {};
    int lines = 0;
};

void checkLine(Check& check, lua_State* L, const lua_Debug& ar)
{
    // The functions' lines are the chunk's too: only the loop's are looked at.
    if (ar.currentline < kLoopLine)
        return;
    const void* pc = RunningInstruction(L);
    ++check.lines;
    if (ar.currentline >= Check::kLines || !pc) {
        check.agrees = false;
        return;
    }
    const void*& known = check.lineAt[ar.currentline];
    // The loop's own line (the for) stands at its start and at its end.
    if (!known)
        known = pc;
    else if (known != pc && ar.currentline != kLoopLine)
        check.agrees = false;
    for (int line = 1; line < Check::kLines; ++line) {
        if (line != ar.currentline && check.lineAt[line] == pc)
            check.agrees = false;
    }
}

Check* g_check = nullptr;

bool plainFieldsAgree(lua_State* L, const lua_Debug& ar)
{
    const auto state = fieldAt<State>(L, 0);
    return ThreadRecordAgrees(L) && state.baseFrame + ar.i_ci == state.frame;
}

// Values pushed read back as the API reads them.
bool valuesAgree(lua_State* L)
{
    lua_pushnumber(L, 42.5);
    lua_pushboolean(L, 1);
    lua_pushboolean(L, 0);
    lua_pushstring(L, "x");
    const int top = lua_gettop(L);
    const RecordedValue number = StackValueAt(L, top - 3);
    const RecordedValue yes = StackValueAt(L, top - 2);
    const RecordedValue no = StackValueAt(L, top - 1);
    const RecordedValue text = StackValueAt(L, top);
    lua_pop(L, 4);
    return kNumberType == LUA_TNUMBER && kBooleanType == LUA_TBOOLEAN && number.type == LUA_TNUMBER
        && number.number == 42.5 && yes.type == LUA_TBOOLEAN && yes.number == 1 && no.type == LUA_TBOOLEAN
        && no.number == 0 && text.type == LUA_TSTRING;
}

void checkHook(lua_State* L, lua_Debug* ar)
{
    Check& check = *g_check;
    if (ar->event == LUA_HOOKLINE) {
        checkLine(check, L, *ar);
        return;
    }
    ++check.calls;
    if (!check.agrees || !plainFieldsAgree(L, *ar)) {
        check.agrees = false;
        return;
    }
    if (!valuesAgree(L)) {
        check.agrees = false;
        return;
    }
    const auto state = fieldAt<State>(L, 0);
    const Value* function = fieldAt<const Value*>(state.frame, offsetof(Frame, function));
    if (function < state.stack || function >= state.base
        || fieldAt<int>(function, offsetof(Value, type)) != LUA_TFUNCTION
        || FunctionInRecord(L, ar->i_ci) != functionByInfo(L, *ar))
        check.agrees = false;
}

// Lua functions, a C function, a call with its own arguments and one deep
// in the stack, so that the records move.
const char kCheckScript[] = "local function a(x) return x end\n"                                            // 1
                            "local function b(...) return a(select('#', ...)) end\n"                        // 2
                            "local function deep(n) if n > 0 then return 1 + deep(n - 1) end return 0 end\n" // 3
                            "b(1, 2, 3) deep(40) tostring(a)\n"                                             // 4
                            "for i = 1, 3 do\n"                                                             // 5
                            "  local y = a(i)\n"                                                            // 6
                            "end\n";

bool recordsAgree()
{
    Check check;
    g_check = &check;
    const bool ran = RunCheckChunk(kCheckScript, checkHook, LUA_MASKCALL | LUA_MASKLINE);
    g_check = nullptr;
    return ran && check.agrees && check.calls > 40 && check.lines > 6;
}

enum class Readable { Unknown, Yes, No };
Readable g_readable = Readable::Unknown;

} // namespace

bool RunCheckChunk(const char* chunk, lua_Hook hook, int mask)
{
    lua_State* L = luaL_newstate();
    if (!L)
        return false;
    luaL_openlibs(L);
    const bool loaded = luaL_loadstring(L, chunk) == 0;
    lua_sethook(L, hook, mask, 0);
    const bool ran = loaded && lua_pcall(L, 0, 0, 0) == 0;
    lua_sethook(L, nullptr, 0, 0);
    lua_close(L);
    return ran;
}

bool ThreadRecordAgrees(lua_State* L)
{
    const auto state = fieldAt<State>(L, 0);
    const bool stack = state.type == LUA_TTHREAD && state.stack && state.stack <= state.base
        && state.base <= state.top && state.top <= state.stackLast && state.top - state.base == lua_gettop(L);
    // The last frame record is kept spare, as the interpreter makes them.
    const bool frames = state.baseFrame && state.frameCount > 0
        && state.endFrame == state.baseFrame + state.frameCount - 1 && state.frame >= state.baseFrame
        && state.frame <= state.endFrame;
    return stack && frames;
}

bool FrameRecordsReadable()
{
    if (g_readable == Readable::Unknown)
        g_readable = recordsAgree() ? Readable::Yes : Readable::No;
    return g_readable == Readable::Yes;
}

const void* FrameFunction(lua_State* L, const lua_Debug& ar)
{
    if (ar.i_ci == 0)
        return nullptr; // a frame lost to a tail call has no function
    if (g_readable == Readable::Yes || FrameRecordsReadable())
        return FunctionInRecord(L, ar.i_ci);
    return functionByInfo(L, ar);
}
