#pragma once
// The traceback of a run-time error, taken by the message handler of the
// one protected path at the moment the error is raised, while its frames
// are still on the stack. Nothing is read while no error happens. It rides
// beside the red line of the error; the line's text stays as it is.

#include "host/ScriptOrigin.h"

#include <QByteArray>

#include <vector>

struct lua_State;

struct TracebackFrame {
    QByteArray function; // as Lua's traceback words it: "function 'f'", "main chunk"
    QByteArray source;   // its chunk's short name
    int line = 0;        // current line, or 0 when none
    bool chunkLine = false; // a line of a chunk named "line", as the editor's text is
    int skipped = 0;     // a gap: this many frames are left out here
    bool operator==(const TracebackFrame&) const = default;
};

struct ScriptTraceback {
    std::vector<TracebackFrame> frames; // the innermost first
    ScriptOrigin origin = ScriptOrigin::None;
    // As Lua's debug.traceback prints it: "stack traceback:" and a line a frame.
    QByteArray text() const;
};

// Run in a message handler, whose argument (index 1) is the error: the
// frames of L from level on, and before them those of the coroutines that
// died of the error: the one that the frame at level resumed (a function
// that coroutine.wrap made passes its error on), or those that
// coroutine.resume found dead of this very error (raised again by error or
// assert: TakeFailedCoroutines), or else one held in a local of the caller of
// the error or assert that raised it again. Frames of a deep stack are cut
// in the middle, as Lua's own traceback cuts them.
ScriptTraceback CaptureTraceback(lua_State* L, int level);

// The levels of L, from 0, that are the script's: on the thread of a host
// call, the C frames at its bottom are the host's own way into the script
// (an event call's C function) and are left out; a coroutine has none.
int ScriptLevelCount(lua_State* L, bool hostCallThread);

// While a red line of a run-time error is being reported: its traceback;
// null otherwise (load errors and the program's own messages have none).
const ScriptTraceback* ReportedErrorTraceback();

class ReportedTracebackScope {
public:
    explicit ReportedTracebackScope(const ScriptTraceback* traceback);
    ~ReportedTracebackScope();
    ReportedTracebackScope(const ReportedTracebackScope&) = delete;
    ReportedTracebackScope& operator=(const ReportedTracebackScope&) = delete;

private:
    const ScriptTraceback* m_previous;
};
