#pragma once
// Samples a running script by time. The long-call watch arms the running
// Lua thread twice per millisecond, as it arms a wake (ScriptWatchdog.h),
// and at the thread's next instruction the sampler takes the running stack
// for each millisecond of the thread's CPU time since the last sample. So a
// script runs with no hook between two samples, and time spent in a C
// function is seen right after it returned, in the Lua line that called it.
// A script's own count hook is relayed in steps that look as well.
//
// A game is sampled only while its event calls run: between them the
// sampler is paused, and console lines and RUN are not sampled. The
// script's own hooks and the debugger's are never touched.

#include "profiler/ProfileData.h"

struct lua_State;

namespace ScriptSampler {

constexpr long long kSampleNanoseconds = 1000000;

// The samples of L's calls go to samples until Stop.
void Start(lua_State* L, ProfileSamples* samples);
void Stop(lua_State* L);
bool Running();

// From now until Resume, no time is sampled. The part of a millisecond
// that had run is kept, so short calls add up to samples. False when it
// was not sampling, or paused already.
bool Pause();
void Resume(lua_State* L);

} // namespace ScriptSampler
