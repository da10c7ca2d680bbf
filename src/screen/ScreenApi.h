#pragma once
// The 18 screen functions that scripts call, and their registration.

struct lua_State;

// Stores the 18 functions as globals of L, in their documented order,
// replacing what the names held. Called by Game Start on a fresh state.
void RegisterScreenApi(lua_State* L);
