#include "host/ScriptCoroutines.h"

#include "host/ScriptCall.h"
#include "host/ScriptDebugHooks.h"
#include "host/ScriptWatchdog.h"

#include <lua.hpp>

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

// The library's own logic, line for line: scripts must see the same error
// texts, positions and function names, and each nesting level must cost the
// same one C level, or deep generators overflow sooner than in lua5.1.
namespace {

// The coroutines running now, each with the thread that resumed it,
// innermost last. One GUI thread runs every call, so this is plain program
// state.
std::vector<std::pair<lua_State*, lua_State*>> g_resumed;

class ResumedScope {
public:
    ResumedScope(lua_State* co, lua_State* resumer) { g_resumed.emplace_back(co, resumer); }
    ~ResumedScope() { g_resumed.pop_back(); }
    ResumedScope(const ResumedScope&) = delete;
    ResumedScope& operator=(const ResumedScope&) = delete;
};

// Registry slots, made with the state so that filling them allocates
// nothing: the failed coroutines (or false), then their error value.
const char kFailedSlots[kKeptFailedCoroutines + 1] = {};
constexpr int kErrorSlot = kKeptFailedCoroutines;

void* slotKey(int slot) { return const_cast<char*>(&kFailedSlots[slot]); }

void pushSlot(lua_State* L, int slot)
{
    lua_pushlightuserdata(L, slotKey(slot));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Sets the slot to the value on top of L, which it pops; the slot exists.
void setSlot(lua_State* L, int slot)
{
    lua_pushlightuserdata(L, slotKey(slot)); // [value key]
    lua_insert(L, -2);                       // [key value]
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void clearSlots(lua_State* L)
{
    for (int slot = 0; slot <= kErrorSlot; ++slot) {
        lua_pushboolean(L, 0);
        setSlot(L, slot);
    }
}

// Whether the error at newer is the one at older raised again: the same
// value, or the same text after the position that error(err) and assert
// put before it ("chunk:12: ").
bool raisedAgain(lua_State* L, int newer, int older)
{
    if (lua_rawequal(L, newer, older))
        return true;
    if (lua_type(L, newer) != LUA_TSTRING || lua_type(L, older) != LUA_TSTRING)
        return false;
    size_t newLength = 0;
    size_t oldLength = 0;
    const char* text = lua_tolstring(L, newer, &newLength);
    const char* old = lua_tolstring(L, older, &oldLength);
    if (newLength < oldLength + 4 || std::memcmp(text + newLength - oldLength, old, oldLength) != 0)
        return false;
    // The position's end: a colon, digits, a colon and a space.
    size_t at = newLength - oldLength;
    if (text[at - 1] != ' ' || text[at - 2] != ':')
        return false;
    at -= 2;
    const size_t digitsEnd = at;
    while (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1])))
        --at;
    return at < digitsEnd && at > 0 && text[at - 1] == ':';
}

// co (at index of L) died of the error on top of L. Only on failure, and
// only into the slots the state was made with: a resume costs nothing more,
// and never fails for want of memory here.
void rememberFailure(lua_State* L, int index)
{
    pushSlot(L, kErrorSlot); // [error kept]
    const bool made = !lua_isnil(L, -1);
    const bool again = raisedAgain(L, -2, -1);
    lua_pop(L, 1);           // [error]
    if (!made || lua_isnil(L, -1))
        return;
    int free = 0;
    if (!again)
        clearSlots(L);
    while (again && free < kKeptFailedCoroutines) {
        pushSlot(L, free);
        const bool taken = lua_isthread(L, -1);
        lua_pop(L, 1);
        if (!taken)
            break;
        ++free;
    }
    if (free == kKeptFailedCoroutines) {
        // Too long a chain: the first, where the error was raised, stay.
        free = kKeptFailedCoroutines - 1;
    }
    // The error as this one raised it, for the next to be matched with.
    lua_pushvalue(L, -1);
    setSlot(L, kErrorSlot);
    lua_pushvalue(L, index);
    setSlot(L, free);
}

enum CoStatus { CoRunning, CoSuspended, CoNormal, CoDead };

const char* const kStatusNames[] = {"running", "suspended", "normal", "dead"};

CoStatus coStatus(lua_State* L, lua_State* co)
{
    if (L == co)
        return CoRunning;
    switch (lua_status(co)) {
    case LUA_YIELD:
        return CoSuspended;
    case 0: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) > 0)
            return CoNormal; // it has resumed another one
        return lua_gettop(co) == 0 ? CoDead : CoSuspended;
    }
    default: // it ended in an error
        return CoDead;
    }
}

// Resumes co with the narg values on top of L; returns the number of results
// moved onto L, or -1 with the error on top.
int resumeThread(lua_State* L, lua_State* co, int narg)
{
    const CoStatus status = coStatus(L, co);
    if (!lua_checkstack(co, narg))
        luaL_error(L, "too many arguments to resume");
    if (status != CoSuspended) {
        lua_pushfstring(L, "cannot resume %s coroutine", kStatusNames[status]);
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_setlevel(L, co);
    ScriptThreadRuns(co);
    int result;
    {
        ScriptThreadScope running(co);
        const ResumedScope resumed(co, L);
        result = lua_resume(co, narg);
    }
    ScriptThreadRuns(L);
    if (result == 0 || result == LUA_YIELD) {
        const int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1))
            luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int coResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    const int r = resumeThread(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        if (lua_status(co) > LUA_YIELD)
            rememberFailure(L, 1); // not "cannot resume": no frames of its own
        lua_pushboolean(L, 0);   // [... error false]
        lua_insert(L, -2);       // [... false error]
        return 2;
    }
    lua_pushboolean(L, 1);       // [... results true]
    lua_insert(L, -(r + 1));     // [... true results]
    return r + 1;
}

// The function coroutine.wrap returns; its one upvalue is the coroutine.
int wrappedResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int r = resumeThread(L, co, lua_gettop(L));
    if (r < 0) {
        if (lua_isstring(L, -1)) { // a text gets the caller's position
            luaL_where(L, 1);      // [error where]
            lua_insert(L, -2);     // [where error]
            lua_concat(L, 2);      // [message]
        }
        lua_error(L);
    }
    return r;
}

// A new thread copies its creator's hook, which can be the watch's.
lua_State* newThread(lua_State* L)
{
    lua_State* thread = lua_newthread(L);
    RunningScriptWatchdog().threadCreated(L, thread);
    ScriptThreadCreated(L, thread);
    return thread;
}

int coCreate(lua_State* L)
{
    lua_State* thread = newThread(L);            // [f co]
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1);                         // [f co f]
    lua_xmove(L, thread, 1);                     // [f co]
    return 1;
}

int coWrap(lua_State* L)
{
    // As coroutine.create: the thread first, then the check.
    lua_State* thread = newThread(L);            // [f co]
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1);                         // [f co f]
    lua_xmove(L, thread, 1);                     // [f co]
    lua_pushcclosure(L, wrappedResume, 1);       // [f wrapped]
    return 1;
}

} // namespace

lua_State* ResumerOf(lua_State* co)
{
    for (auto it = g_resumed.rbegin(); it != g_resumed.rend(); ++it) {
        if (it->first == co)
            return it->second;
    }
    return nullptr;
}

lua_State* WrappedCoroutine(lua_State* L, int index)
{
    if (lua_tocfunction(L, index) != wrappedResume)
        return nullptr;
    if (!lua_getupvalue(L, index, 1))
        return nullptr;
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    return co;
}

FailedCoroutines TakeFailedCoroutines(lua_State* L, int index)
{
    FailedCoroutines failed{};
    pushSlot(L, kErrorSlot);
    const bool made = !lua_isnil(L, -1);
    const bool matches = raisedAgain(L, index < 0 ? index - 1 : index, -1);
    lua_pop(L, 1);
    if (!made)
        return failed;
    for (int slot = 0; matches && slot < kKeptFailedCoroutines; ++slot) {
        pushSlot(L, slot);
        failed[std::size_t(slot)] = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    clearSlots(L);
    return failed;
}

void OpenScriptCoroutines(lua_State* L)
{
    for (int slot = 0; slot <= kErrorSlot; ++slot) {
        lua_pushlightuserdata(L, slotKey(slot));
        lua_pushboolean(L, 0);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine"); // [co]
    lua_pushcfunction(L, coCreate);                 // [co create]
    lua_setfield(L, -2, "create");                  // [co]
    lua_pushcfunction(L, coResume);                 // [co resume]
    lua_setfield(L, -2, "resume");                  // [co]
    lua_pushcfunction(L, coWrap);                   // [co wrap]
    lua_setfield(L, -2, "wrap");                    // [co]
    lua_pop(L, 1);                                  // []
}
