#pragma once
// The function of a frame, read from the interpreter's own frame record.
// lua_getinfo's "f" pushes it, which costs a call hook as much as all the
// rest of its work; the record holds it two loads away. The record's layout
// is Lua 5.1's; it is checked once against lua_getinfo on a state of its
// own, and where it differs lua_getinfo answers instead.

#include "host/StateRecord.h"

#include <cstddef>

struct lua_State;
struct lua_Debug;

// The address of the function the frame that ar describes (from
// lua_getstack or a hook) runs, as lua_topointer gives it; null for a
// frame lost to a tail call.
const void* FrameFunction(lua_State* L, const lua_Debug& ar);

// Whether the record is read directly (false: through lua_getinfo).
bool FrameRecordsReadable();

// Runs chunk on a fresh state of its own under hook with mask, as the
// layout checks do; whether it ran without an error.
bool RunCheckChunk(const char* chunk, lua_Hook hook, int mask);

// Whether L's record, as it stands, agrees with what the API says of its
// stack and frames (plain numbers only, no pointer followed).
bool ThreadRecordAgrees(lua_State* L);


// The function of the frame numbered frame (lua_Debug's i_ci, not 0), read
// from the record; only where FrameRecordsReadable. Inline: a call hook
// asks at every call.
inline const void* FunctionInRecord(lua_State* L, int frame)
{
    using namespace FrameRecordLayout;
    const auto* records = fieldAt<const Frame*>(L, offsetof(State, baseFrame));
    const auto* value = fieldAt<const Value*>(records + frame, offsetof(Frame, function));
    return fieldAt<const void*>(value, offsetof(Value, object));
}

// The instruction the running Lua function stands at, in a line hook of
// its: with the function, it fixes which locals are live.
inline const void* RunningInstruction(lua_State* L)
{
    using namespace FrameRecordLayout;
    return fieldAt<const void*>(L, offsetof(State, savedPc));
}

// Where the frame numbered frame (i_ci) stands: the running frame's
// instruction pointer is the state's own (RunningInstruction), a caller's
// points after its call. Only where FrameRecordsReadable.
inline const void* FrameInstruction(lua_State* L, int frame)
{
    using namespace FrameRecordLayout;
    const auto* records = fieldAt<const Frame*>(L, offsetof(State, baseFrame));
    if (records + frame == fieldAt<const Frame*>(L, offsetof(State, frame)))
        return RunningInstruction(L);
    return fieldAt<const void*>(records + frame, offsetof(Frame, savedPc));
}

// The type of the value at a stack index (from 1) of the running frame, and
// its number or truth where it is one; only where FrameRecordsReadable.
struct RecordedValue {
    int type;
    double number;
};

inline RecordedValue StackValueAt(lua_State* L, int index)
{
    using namespace FrameRecordLayout;
    const auto* value = fieldAt<const Value*>(L, offsetof(State, base)) + (index - 1);
    const int type = fieldAt<int>(value, offsetof(Value, type));
    double number = 0;
    if (type == kNumberType)
        number = fieldAt<double>(value, 0);
    else if (type == kBooleanType)
        number = fieldAt<int>(value, 0) != 0;
    return {type, number};
}
