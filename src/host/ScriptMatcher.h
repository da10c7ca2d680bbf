#pragma once
// Lua 5.1's pattern matcher, step for step, with one addition: its recursion
// is counted as it goes, and past kMaxPatternDepth levels the match ends
// with "pattern too complex", as in later Lua versions. The library's own
// matcher has no bound and overflows the C stack, even inside pcall.
//
// Patterns end at their first zero byte, as the library reads them.

#include <cstddef>

struct lua_State;

// Lua 5.2's bound, counted below the outermost attempt.
inline constexpr int kMaxPatternDepth = 200;

// Steps of the matcher between two looks at whether the user asked to stop:
// a backtracking pattern can run for hours inside one call.
inline constexpr int kMatchStepsPerCheck = 4096;

// Lua 5.1's LUA_MAXCAPTURES.
inline constexpr int kMaxCaptures = 32;

struct MatchState {
    const char* srcInit; // the subject
    const char* srcEnd;  // its end (the zero byte after it)
    lua_State* L;
    int level;      // captures, finished or not
    int depthLeft;  // recursion levels still allowed
    int stepsLeft;  // until the next look at a stop
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Ready for an attempt at subject[0, length).
void StartMatch(MatchState* ms, lua_State* L, const char* subject, size_t length);

// The end of the match of the pattern p at s, or null; raises the library's
// errors for a malformed pattern.
const char* MatchAt(MatchState* ms, const char* s, const char* p);

// Pushes capture i (the whole match s..e when there are none).
void PushCapture(MatchState* ms, int i, const char* s, const char* e);
// Pushes every capture; s null: only the captures, none for the whole match.
int PushCaptures(MatchState* ms, const char* s, const char* e);
