#pragma once
// The extra arguments of a vararg function's frame, which the debug API of
// Lua 5.1 cannot read: they lie below the frame's base. They are read here
// through the mirror of the interpreter's layout (FrameRecord.h), only read,
// never written. The reading is checked once, against a frame of known
// arguments made for it, and every read checks that the thread's stack
// agrees with the API's view of it; when a check fails, nothing is read.

#include <QByteArray>

#include <vector>

struct lua_State;
struct lua_Debug;

struct VarargValue {
    int type = 0;          // LUA_TNIL and on
    double number = 0;     // a number's
    bool boolean = false;  // a boolean's
    QByteArray text;       // a string's bytes, at most the given limit
    bool cut = false;      // the string was longer
    const void* object = nullptr; // a table's, function's, userdata's or thread's
};

// Whether the mirror agrees with this build of Lua; checked on L (a thread
// of it is made and run once), the first time only.
bool VarargMirrorSound(lua_State* L);

// The varargs of the frame of thread that ar describes (from lua_getstack),
// a Lua function with fixedParameters fixed ones, strings cut past
// shownBytes; false, with none, when they cannot be read soundly.
bool ReadVarargs(lua_State* thread, const lua_Debug& ar, int fixedParameters, int shownBytes,
                 std::vector<VarargValue>* values);
