/*
 * Matches a pattern against a subject by recursive backtracking, reading the pattern text
 * directly. A caller runs StartMatch for a subject, MatchAt for each position it tries, then
 * PushCapture or PushCaptures to turn the captures into Lua values. match hands repetitions and
 * parentheses to helpers that call it back for the rest of the pattern, so a non-null result is
 * the end of the whole match. They share one MatchState, where a failed branch undoes its
 * captures.
 */
#include "host/ScriptMatcher.h"

#include "host/ScriptCall.h"

#include <lua.hpp>

#include <cctype>
#include <cstring>

// Line for line the matcher of Lua 5.1's string library (lstrlib.c), so that
// every pattern gives the results and the error texts that lua5.1 gives.
namespace {

constexpr char kEscape = '%';
// Both marks are negative, so no real capture length can equal them.
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;

// A plain char may be negative, which the ctype functions don't accept and which would upset the
// range comparisons in sets.
int uchar(char c) { return static_cast<unsigned char>(c); }

const char* match(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back reference into an index: '1' gives 0, while '0' gives -1 and is
// refused.
int checkCapture(MatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

// Searches from the newest capture down, so nested parentheses close inside out: in "(a(b))" the
// first ')' closes index 1, the second index 0.
int captureToClose(MatchState* ms)
{
    int level = ms->level;
    for (level--; level >= 0; level--) {
        if (ms->capture[level].len == kCapUnfinished)
            return level;
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// Steps over one single-character item and returns where its repetition mark would stand: for
// "%d+" that is the '+'.
const char* classEnd(MatchState* ms, const char* p)
{
    switch (*p++) {
    case kEscape:
        if (*p == '\0')
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The body runs before the test for ']', so a ']' right after '[' or '[^' belongs to the
        // set: "[]a]" holds ']' and 'a'.
        do { // look for a ']'
            if (*p == '\0')
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0')
                p++; // skip escapes (e.g. '%]')
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool matchClass(int c, int cl)
{
    int res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    // An uppercase letter negates its class: 'D' is looked up as 'd', then accepts what isdigit
    // rejected.
    return std::islower(cl) ? res != 0 : res == 0;
}

// Here p is at the '[' and ec at the closing ']'.
bool matchBracketClass(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++; // skip the '^'
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (matchClass(c, uchar(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // The upper bound must lie before ec, so a '-' at the end of a set is literal: "[a-]"
            // holds 'a' and '-'.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p))
                return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool singleMatch(int c, const char* p, const char* ep)
{
    switch (*p) {
    case '.': return true; // matches any char
    case kEscape: return matchClass(c, uchar(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

const char* matchBalance(MatchState* ms, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0)
        luaL_error(ms->L, "unbalanced pattern");
    if (*s != *p)
        return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int cont = 1;
    while (++s < ms->srcEnd) {
        // The closer is tested before the opener, so when both are the same character its second
        // occurrence ends the match.
        if (*s == e) {
            if (--cont == 0)
                return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr; // the subject ends out of balance
}

// Takes as many repetitions as it can, then gives them back singly: "a*ab" on "aaab" takes three,
// fails on the rest, and succeeds with two.
const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0; // counts maximum expand for item
    while (s + i < ms->srcEnd && singleMatch(uchar(*(s + i)), p, ep))
        i++;
    // keeps trying to match with the maximum repetitions
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res)
            return res;
        i--; // else didn't match; reduce 1 repetition to try again
    }
    return nullptr;
}

// Tries the rest of the pattern first and takes another repetition only when that fails.
const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res)
            return res;
        if (s < ms->srcEnd && singleMatch(uchar(*s), p, ep))
            s++; // try with one more repetition
        else
            return nullptr;
    }
}

const char* startCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what)
{
    const int level = ms->level;
    if (level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    // The level is raised before matching on, since the rest of the pattern must find this capture
    // to close it.
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    if (!res) // match failed?
        ms->level--; // undo capture
    return res;
}

const char* endCapture(MatchState* ms, const char* s, const char* p)
{
    const int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init; // close capture
    const char* res = match(ms, s, p);
    // Reopening lets an earlier choice close the capture elsewhere: "(a*)a" on "aaa" first closes
    // it at length 3, then at 2.
    if (!res) // match failed?
        ms->capture[l].len = kCapUnfinished; // undo capture
    return res;
}

const char* matchCapture(MatchState* ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    // A position capture's -2 becomes a huge size here, so the length test below fails before
    // memcmp can run.
    const size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Gives the level back however the match returns.
struct DepthLevel {
    explicit DepthLevel(MatchState* ms) : m_ms(ms)
    {
        if (ms->depthLeft-- == 0)
            luaL_error(ms->L, "pattern too complex");
        // Only StartMatch and this refill reset the count, so many short attempts reach the check
        // just as one long attempt does.
        if (--ms->stepsLeft == 0) {
            ms->stepsLeft = kMatchStepsPerCheck;
            CheckScriptCallStop(ms->L);
        }
    }
    ~DepthLevel() { m_ms->depthLeft++; }
    DepthLevel(const DepthLevel&) = delete;
    DepthLevel& operator=(const DepthLevel&) = delete;

private:
    MatchState* m_ms;
};

// Each level of the recursion costs one; the library's own has no count.
const char* match(MatchState* ms, const char* s, const char* p)
{
    // Taken once per call, outside the init loop: plain items advance by goto and cost no further
    // depth, however many there are.
    const DepthLevel level(ms);
init: // goto's in place of tail calls, as the library has them
    switch (*p) {
    case '(': // start capture
        if (*(p + 1) == ')') // position capture?
            return startCapture(ms, s, p + 2, kCapPosition);
        return startCapture(ms, s, p + 1, kCapUnfinished);
    case ')': // end capture
        return endCapture(ms, s, p + 1);
    case kEscape:
        switch (*(p + 1)) {
        case 'b': // balanced string?
            s = matchBalance(ms, s, p + 2);
            if (!s)
                return nullptr;
            p += 4;
            goto init;
        case 'f': { // frontier?
            p += 2;
            if (*p != '[')
                luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = classEnd(ms, p); // points to what is next
            // Both ends of the subject count as a zero byte. "%f[%w]" on " hi" fails at the space
            // and passes before 'h', consuming nothing.
            const char previous = (s == ms->srcInit) ? '\0' : *(s - 1);
            if (matchBracketClass(uchar(previous), p, ep - 1) || !matchBracketClass(uchar(*s), p, ep - 1))
                return nullptr;
            p = ep;
            goto init;
        }
        default:
            if (std::isdigit(uchar(*(p + 1)))) { // capture results (%0-%9)?
                s = matchCapture(ms, s, uchar(*(p + 1)));
                if (!s)
                    return nullptr;
                p += 2;
                goto init;
            }
            goto dflt;
        }
    case '\0': // end of pattern
        return s; // match succeeded
    case '$':
        if (*(p + 1) == '\0') // is the '$' the last char in pattern?
            return (s == ms->srcEnd) ? s : nullptr; // check end of string
        goto dflt;
    default:
    dflt: { // it is a pattern item
        const char* ep = classEnd(ms, p); // points to what is next
        // The bound keeps the zero byte after the subject from matching as a character, for
        // instance by "." or "%z".
        const bool m = s < ms->srcEnd && singleMatch(uchar(*s), p, ep);
        switch (*ep) {
        case '?': { // optional
            const char* res;
            // Tries with the item, then without: "a?ab" on "ab" fails after taking 'a' and
            // succeeds by skipping it.
            if (m && (res = match(ms, s + 1, ep + 1)) != nullptr)
                return res;
            p = ep + 1;
            goto init;
        }
        case '*': // 0 or more repetitions
            return maxExpand(ms, s, p, ep);
        case '+': // 1 or more repetitions
            return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-': // 0 or more repetitions (minimum)
            return minExpand(ms, s, p, ep);
        default:
            if (!m)
                return nullptr;
            s++;
            p = ep;
            goto init;
        }
    }
    }
}

} // namespace

// Only pointers are kept, so the subject must outlive the state. The extra depth level pays for
// the outermost call to match.
void StartMatch(MatchState* ms, lua_State* L, const char* subject, size_t length)
{
    ms->L = L;
    ms->srcInit = subject;
    ms->srcEnd = subject + length;
    ms->level = 0;
    ms->depthLeft = kMaxPatternDepth + 1;
    ms->stepsLeft = kMatchStepsPerCheck;
}

// Captures start afresh for each attempt. match gives '^' no meaning outside a set, so a leading
// one is compared as an ordinary character.
const char* MatchAt(MatchState* ms, const char* s, const char* p)
{
    ms->level = 0;
    return match(ms, s, p);
}

void PushCapture(MatchState* ms, int i, const char* s, const char* e)
{
    if (i >= ms->level) {
        if (i == 0) // ms->level == 0, too
            lua_pushlstring(ms->L, s, static_cast<size_t>(e - s)); // add whole match
        else
            luaL_error(ms->L, "invalid capture index");
        return;
    }
    const ptrdiff_t l = ms->capture[i].len;
    // A pattern such as "(a" can reach its end with the capture still open; the match succeeds and
    // the error comes here.
    if (l == kCapUnfinished)
        luaL_error(ms->L, "unfinished capture");
    // Positions count from 1: a capture at the subject's first byte gives 1.
    if (l == kCapPosition)
        lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int PushCaptures(MatchState* ms, const char* s, const char* e)
{
    const int levels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; i++)
        PushCapture(ms, i, s, e);
    return levels; // number of values pushed
}
