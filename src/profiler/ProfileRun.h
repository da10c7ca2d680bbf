#pragma once
// Runs a chunk of text as RUN does, under the sampler, and adds up where
// its time went.

#include "profiler/ProfileData.h"

#include <cstddef>

struct lua_State;

// The chunk name RUN gives the editor's text.
extern const char* const kProfiledChunkName;

ProfileReport ProfileChunk(lua_State* L, const char* text, std::size_t length);
