#pragma once
// The one Lua state: creation with this system's print, the single way a
// text is run, the one way a script global is called, and error reports.

#include "host/ScriptCall.h"

#include <cstddef>
#include <initializer_list>

struct lua_State;

// A fresh state with the standard libraries and this system's print.
// Null when memory is exhausted; that is reported on the standard error
// stream, and every function below accepts a null state.
lua_State* NewScriptState();
void CloseScriptState(lua_State* L);

// Loads the bytes as one chunk named "line" and calls it protected.
CallOutcome RunChunk(lua_State* L, const char* text, size_t length);

// Calls a script global by name with zero or more numbers. The lookup runs
// inside the protected call, so a metatable on the globals can't escape.
CallOutcome CallScriptGlobal(lua_State* L, const char* name, std::initializer_list<double> numbers = {});

// Sends the error value on top of the stack as an error line, then pops it.
void ReportScriptError(lua_State* L);

// The C function that every state has as its global print.
int ScriptPrint(lua_State* L);
