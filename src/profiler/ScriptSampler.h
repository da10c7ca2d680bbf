#pragma once
// Samples a running script by time: a count hook looks at the thread's CPU
// clock every kCheckInstructions instructions, and once per millisecond of
// it takes the running stack. Time spent in a C function is seen at the
// next look, after it returned, in the Lua function that called it.
//
// A game is sampled only while its event calls run: between them the
// sampler is paused, and console lines and RUN are not sampled.
//
// Its hook sits under the debugger's, next to the script's own hooks,
// which it calls as they were set; the watchdog sees it as the thread's
// hook and relays its count. Coroutines made meanwhile inherit it.

#include "profiler/ProfileData.h"

struct lua_State;

namespace ScriptSampler {

constexpr int kCheckInstructions = 1000;
constexpr long long kSampleNanoseconds = 1000000;

// Puts the hook on L's main thread; the samples go to samples until Stop.
void Start(lua_State* L, ProfileSamples* samples);
// Takes the hook off L's main thread at once, and off a coroutine at its
// next event.
void Stop(lua_State* L);
bool Running();

// From now until Resume, no time is sampled. The part of a millisecond
// that had run is kept, so short calls add up to samples.
void Pause();
// Samples again; on a fresh state (after a reset) the hook is put on anew.
void Resume(lua_State* L);

} // namespace ScriptSampler
