/*
 * Puts find, match, gmatch and gsub into Lua's string table, each a C function that reads its
 * arguments and walks the start positions of the subject. For each start it asks MatchAt for the
 * end of a match, null meaning none. A MatchState, set up by StartMatch before the walk, carries
 * the subject's end and the captures, which PushCaptures or PushCapture then turn into Lua values.
 * gmatch keeps its place between calls in an upvalue; nothing else outlasts a call.
 */
#include "host/ScriptPatterns.h"

#include "host/ScriptMatcher.h"

#include <lua.hpp>

#include <cctype>
#include <cstring>

// The functions of Lua 5.1's string library (lstrlib.c) around its matcher,
// line for line: the same results, error texts and argument checks.
namespace {

const char kSpecials[] = "^$*+?.([%-";

// Relative string position: negative means back from the end.
ptrdiff_t positionRelative(ptrdiff_t pos, size_t len)
{
    // With a length of 5, -1 becomes 5 and -5 becomes 1; -7 gives -1, which the return turns into
    // 0.
    if (pos < 0)
        pos += static_cast<ptrdiff_t>(len) + 1;
    return pos >= 0 ? pos : 0;
}

const char* findPlain(const char* s1, size_t l1, const char* s2, size_t l2)
{
    if (l2 == 0)
        return s1; // the empty text is everywhere
    if (l2 > l1)
        return nullptr;
    l2--; // the first character is found by memchr
    // Now the number of possible starts: 5 bytes searched for 3 give l2 = 2 and l1 = 3, so memchr
    // can't pick a start whose tail would run past the end.
    l1 = l1 - l2;
    const char* init;
    while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr) {
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0)
            return init - 1;
        // Drops the bytes skipped and the failed candidate itself, so the next search begins just
        // after it.
        l1 -= static_cast<size_t>(init - s1);
        s1 = init;
    }
    return nullptr;
}

int findAux(lua_State* L, bool find)
{
    size_t l1, l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    ptrdiff_t init = positionRelative(luaL_optinteger(L, 3, 1), l1) - 1;
    // Position 0 lands here as -1 and counts as the start. One past the end is cut to the length,
    // where an empty pattern still matches: find("abc", "", 10) gives 4 and 3.
    if (init < 0)
        init = 0;
    else if (static_cast<size_t>(init) > l1)
        init = static_cast<ptrdiff_t>(l1);
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        // a plain search, asked for or with no special characters
        const char* s2 = findPlain(s + init, l1 - static_cast<size_t>(init), p, l2);
        if (s2) {
            lua_pushinteger(L, s2 - s + 1);
            lua_pushinteger(L, s2 - s + static_cast<ptrdiff_t>(l2));
            return 2;
        }
    } else {
        MatchState ms;
        const bool anchor = *p == '^';
        if (anchor)
            p++;
        const char* s1 = s + init;
        StartMatch(&ms, L, s, l1);
        // The test follows the attempt and lets s1 reach srcEnd, so an empty subject gets one try
        // and a pattern can match empty at the very end. An anchored pattern stops after its first
        // try.
        do {
            const char* res = MatchAt(&ms, s1, p);
            if (res) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1); // start
                    lua_pushinteger(L, res - s);    // end
                    return PushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L); // not found
    return 1;
}

int strFind(lua_State* L) { return findAux(L, true); }

int strMatch(lua_State* L) { return findAux(L, false); }

// Upvalues: the subject, the pattern and where the next match is looked for.
int gmatchNext(lua_State* L)
{
    size_t ls;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    // The library trusts its upvalues; debug.setupvalue can change them.
    if (!s || !p)
        return luaL_error(L, "invalid iterator state");
    const lua_Integer start = lua_tointeger(L, lua_upvalueindex(3));
    // An empty match at the end stores ls + 1, which ends the iteration here: "ab" with "x*" gives
    // empty matches at 0, 1 and 2, then stops at 3.
    if (start < 0 || static_cast<size_t>(start) > ls)
        return 0;
    MatchState ms;
    StartMatch(&ms, L, s, ls);
    for (const char* src = s + start; src <= ms.srcEnd; src++) {
        // A leading ^ is passed on to the matcher, not stripped as an anchor as in findAux and
        // strGsub.
        const char* e = MatchAt(&ms, src, p);
        if (e) {
            lua_Integer newStart = e - s;
            if (e == src)
                newStart++; // empty match? go at least one position
            lua_pushinteger(L, newStart);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0; // not found
}

int strGmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Drops extra arguments, so that with the 0 pushed next exactly three values become the
    // closure's upvalues.
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

void addString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != '%') {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; // skip the escape
        if (!std::isdigit(static_cast<unsigned char>(news[i]))) {
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            // Captures count from 0, so %1 asks for index 0.
            PushCapture(ms, news[i] - '1', s, e);
            luaL_addvalue(b); // add capture to accumulated result
        }
    }
}

// Function and table results end up as one value on the stack top for luaL_addvalue; a string or
// number replacement is written straight to the buffer and returns early.
void addValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addString(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = PushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        PushCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    }
    // The false or nil is swapped for the matched text, so the match stays unchanged yet still
    // counts as a substitution in strGsub.
    if (!lua_toboolean(L, -1)) { // nil or false?
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s)); // keep original text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b); // add result to accumulator
}

int strGsub(lua_State* L)
{
    size_t srcl;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    const int tr = lua_type(L, 3);
    // The default can't cut the work short: a subject of n bytes has at most n + 1 matches, one at
    // each byte and one at the end.
    const int maxS = luaL_optint(L, 4, static_cast<int>(srcl + 1));
    const bool anchor = *p == '^';
    if (anchor)
        p++;
    int n = 0;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    StartMatch(&ms, L, src, srcl);
    while (n < maxS) {
        const char* e = MatchAt(&ms, src, p);
        if (e) {
            n++;
            addValue(&ms, &b, src, e);
        }
        // An empty match copies one byte to move on, or the loop would stay in place. For "abc"
        // with "%w*" and "-", the whole word matches, then the empty end, giving "--" and 2.
        if (e && e > src) // non empty match?
            src = e;       // skip it
        else if (src < ms.srcEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor)
            break;
    }
    // Keeps what the loop left when maxS or the anchor stopped it: "aaa" with "a", "b" and a limit
    // of 1 gives "b" plus "aa".
    luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n); // number of substitutions
    return 2;
}

const luaL_Reg kPatternFunctions[] = {
    {"find", strFind},
    {"match", strMatch},
    {"gmatch", strGmatch},
    {"gsub", strGsub},
    {nullptr, nullptr},
};

} // namespace

void OpenPatternGuard(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "string"); // [string]
    for (const luaL_Reg* f = kPatternFunctions; f->name; ++f) {
        lua_pushcfunction(L, f->func);           // [string f]
        lua_setfield(L, -2, f->name);            // [string]
    }
    // Read back only after the loop, so that gfind gets the new gmatch and not the library's.
    lua_getfield(L, -1, "gmatch");               // [string gmatch]
    lua_setfield(L, -2, "gfind");                // [string]
    lua_pop(L, 1);                               // []
}
