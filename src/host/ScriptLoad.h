#pragma once
// Loading chunks as text only. Lua 5.1 runs precompiled chunks (first byte
// ESC) without checking them, and a malformed one crashes the process even
// inside pcall, so every load path refuses them with
// "attempt to load a binary chunk".

#include <cstddef>

struct lua_State;

// luaL_loadbuffer, text only.
int LoadTextBuffer(lua_State* L, const char* text, size_t length, const char* chunkName);

// luaL_loadfile, text only; a null name reads the standard input.
int LoadTextFile(lua_State* L, const char* fileName);

// Puts text-only loadstring, load, loadfile, dofile and require's Lua file
// loader in place of the base and package libraries' own; they behave as
// those do in every other way. Expects the standard libraries open.
void OpenTextLoaders(lua_State* L);
