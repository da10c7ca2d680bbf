#pragma once
// Lua 5.1's value, frame record and the start of its thread state, as its
// headers lay them out, for what the API does not tell: where a frame
// stands, and how many instructions a count hook has left. Readers check
// what they read against the API where it can tell.

#include <lua.hpp>

#include <cstddef>
#include <cstring>

// Lua 5.1's value, frame record and the start of its thread state, as its
// headers lay them out. Only read, never written.
namespace FrameRecordLayout {

struct Value {
    void* object;
    int type;
};

struct Frame {
    Value* base;
    Value* function;
    Value* top;
    const void* savedPc;
    int results;
    int tailCalls;
};

struct State {
    void* next;
    unsigned char type;
    unsigned char marked;
    unsigned char status;
    Value* top;
    Value* base;
    void* global;
    Frame* frame;
    const void* savedPc;
    Value* stackLast;
    Value* stack;
    Frame* endFrame;
    Frame* baseFrame;
    int stackSize;
    int frameCount;
    unsigned short cCalls;
    unsigned short baseCCalls;
    unsigned char hookMask;
    unsigned char allowHook;
    int baseHookCount;
    int hookCount;
    lua_Hook hook;
};

// Lua's own type codes, as lua.h has them.
constexpr int kBooleanType = 1;
constexpr int kNumberType = 3;

template <typename T>
T fieldAt(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

} // namespace FrameRecordLayout

// The instructions left before L's count hook fires (lua_sethook sets the
// hook's count; each instruction counts one down). -1 where the record
// does not agree with what the API tells of the hook.
inline int HookCountLeft(lua_State* L)
{
    using namespace FrameRecordLayout;
    const auto state = fieldAt<State>(L, 0);
    const bool agrees = state.type == LUA_TTHREAD && state.hook == lua_gethook(L)
        && state.hookMask == lua_gethookmask(L) && state.baseHookCount == lua_gethookcount(L);
    return agrees && state.hookCount >= 0 && state.hookCount <= state.baseHookCount ? state.hookCount : -1;
}
