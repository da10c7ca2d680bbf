#include "debugger/VarargMirror.h"

#include "debugger/FrameInspector.h"
#include "debugger/FrameRecord.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

namespace {

using namespace FrameRecordLayout;

// A string's head in Lua 5.1.5 (lobject.h), before its bytes.
union MirrorStringHead {
    union {
        double u;
        void* s;
        long l;
    } dummy;
    struct {
        void* next;
        unsigned char tt;
        unsigned char marked;
        unsigned char reserved;
        unsigned int hash;
        std::size_t len;
    } tsv;
};

// A string longer than this is not taken for one.
constexpr std::size_t kMaxStringBytes = std::size_t(1) << 31;

// The known frame of the check: f(7, 11, 'two', true) with one fixed
// parameter, looked at from the C function it calls.
constexpr lua_Number kFixed = 7;
constexpr lua_Number kFirst = 11;
constexpr const char* kSecond = "two";
constexpr int kKnownCount = 3;
const char kProbeChunk[] = "local probe = ...\nreturn function(p, ...) probe() end";

// The one answer of the check, for the program's run.
struct MirrorCheck {
    std::optional<bool> sound;
};
MirrorCheck g_check;

// In the used part of the thread's stack, below its top.
bool within(const State& thread, const Value* at)
{
    return at >= thread.stack && at < thread.top;
}

bool readValue(const State& thread, const Value* at, int shownBytes, VarargValue* out)
{
    if (!within(thread, at))
        return false;
    const int type = fieldAt<int>(at, offsetof(Value, type));
    void* const object = fieldAt<void*>(at, offsetof(Value, object));
    out->type = type;
    switch (type) {
    case LUA_TNIL:
        return true;
    case LUA_TBOOLEAN:
        out->boolean = fieldAt<int>(at, 0) != 0;
        return true;
    case LUA_TNUMBER:
        out->number = fieldAt<lua_Number>(at, 0);
        return true;
    case LUA_TSTRING: {
        if (!object)
            return false;
        const auto head = fieldAt<MirrorStringHead>(object, 0);
        if (head.tsv.tt != LUA_TSTRING || head.tsv.len >= kMaxStringBytes)
            return false;
        const std::size_t shown = std::min(head.tsv.len, std::size_t(shownBytes));
        out->text = QByteArray(static_cast<const char*>(object) + sizeof head, qsizetype(shown));
        out->cut = shown < head.tsv.len;
        return true;
    }
    case LUA_TLIGHTUSERDATA:
        out->object = object;
        return true;
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TUSERDATA:
    case LUA_TTHREAD:
        out->object = object;
        return out->object != nullptr;
    default:
        return false;
    }
}

bool readUnchecked(lua_State* L, const lua_Debug& ar, int fixedParameters, int shownBytes,
                   std::vector<VarargValue>* values)
{
    if (!ThreadRecordAgrees(L))
        return false;
    const auto thread = fieldAt<State>(L, 0);
    if (ar.i_ci < 0 || ar.i_ci >= thread.frame - thread.baseFrame + 1)
        return false;
    const auto record = fieldAt<Frame>(thread.baseFrame + ar.i_ci, 0);
    if (!within(thread, record.function) || record.base > thread.top || record.base <= record.function)
        return false;
    // The record is the frame's: its function slot holds the function the
    // API names for the frame.
    lua_Debug frame = ar;
    if (!lua_getinfo(L, "f", &frame))
        return false;
    const void* function = lua_topointer(L, -1);
    lua_pop(L, 1);
    if (fieldAt<int>(record.function, offsetof(Value, type)) != LUA_TFUNCTION
        || fieldAt<const void*>(record.function, offsetof(Value, object)) != function)
        return false;
    // As OP_VARARG counts them: between the fixed parameters and the base.
    const std::ptrdiff_t count = record.base - record.function - 1 - fixedParameters;
    if (count < 0)
        return false;
    std::vector<VarargValue> read(static_cast<std::size_t>(count));
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (!readValue(thread, record.base - count + i, shownBytes, &read[std::size_t(i)]))
            return false;
    }
    *values = std::move(read);
    return true;
}

// Called from the known frame: reads its caller's varargs and compares.
int probe(lua_State* L)
{
    auto* sound = static_cast<bool*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_Debug ar;
    std::vector<VarargValue> values;
    if (!lua_getstack(L, 1, &ar) || !readUnchecked(L, ar, 1, 16, &values))
        return 0;
    *sound = values.size() == std::size_t(kKnownCount) && values[0].type == LUA_TNUMBER && values[0].number == kFirst
             && values[1].type == LUA_TSTRING && values[1].text == kSecond && values[2].type == LUA_TBOOLEAN
             && values[2].boolean;
    return 0;
}

bool check(lua_State* L)
{
    bool sound = false;
    lua_State* thread = PushHookFreeThread(L); // [thread]
    if (luaL_loadbuffer(thread, kProbeChunk, sizeof kProbeChunk - 1, "=(vararg check)") == 0) {
        lua_pushlightuserdata(thread, &sound);
        lua_pushcclosure(thread, probe, 1);
        if (lua_pcall(thread, 1, 1, 0) == 0) { // [f]
            lua_pushnumber(thread, kFixed);
            lua_pushnumber(thread, kFirst);
            lua_pushstring(thread, kSecond);
            lua_pushboolean(thread, 1);
            if (lua_pcall(thread, kKnownCount + 1, 0, 0) != 0)
                sound = false;
        }
    }
    lua_pop(L, 1);
    return sound;
}

} // namespace

bool VarargMirrorSound(lua_State* L)
{
    if (!g_check.sound)
        g_check.sound = check(L);
    return *g_check.sound;
}

bool ReadVarargs(lua_State* thread, const lua_Debug& ar, int fixedParameters, int shownBytes,
                 std::vector<VarargValue>* values)
{
    values->clear();
    return VarargMirrorSound(thread) && readUnchecked(thread, ar, fixedParameters, shownBytes, values);
}
