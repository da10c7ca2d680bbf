#include "host/ScriptCallTraceback.h"

#include "host/ScriptCoroutines.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>

namespace {

// As many frames as Lua's own traceback keeps at each end of a deep stack.
constexpr int kFirstFrames = 12;
constexpr int kLastFrames = 10;

const ScriptTraceback* g_reported = nullptr;

TracebackFrame frameOf(lua_State* L, lua_Debug& ar)
{
    lua_getinfo(L, "Snl", &ar);
    TracebackFrame frame;
    frame.source = ar.short_src;
    frame.line = ar.currentline > 0 ? ar.currentline : 0;
    frame.chunkLine = ar.what[0] != 'C' && std::strcmp(ar.source, "line") == 0;
    if (*ar.namewhat != '\0')
        frame.function = "function '" + QByteArray(ar.name) + "'";
    else if (*ar.what == 'm')
        frame.function = "main chunk";
    else if (*ar.what == 'C' || *ar.what == 't')
        frame.function = "?";
    else
        frame.function = "function <" + frame.source + ':' + QByteArray::number(ar.linedefined) + '>';
    return frame;
}

int levelCount(lua_State* L, int from)
{
    lua_Debug ar;
    int count = 0;
    while (lua_getstack(L, from + count, &ar))
        ++count;
    return count;
}

bool isC(lua_State* L, int level)
{
    lua_Debug ar;
    return lua_getstack(L, level, &ar) && lua_getinfo(L, "S", &ar) && ar.what[0] == 'C';
}

// hostCalls: the frames at the bottom that are C are the host's own way
// into the script, and say nothing to its author.
void addFrames(lua_State* L, int from, bool hostCalls, std::vector<TracebackFrame>& frames)
{
    const int count = std::max(0, ScriptLevelCount(L, hostCalls) - from);
    const bool cut = count > kFirstFrames + kLastFrames;
    lua_Debug ar;
    for (int i = 0; i < count; ++i) {
        if (cut && i == kFirstFrames) {
            TracebackFrame gap;
            gap.skipped = count - kFirstFrames - kLastFrames;
            frames.push_back(gap);
            i = count - kLastFrames;
        }
        if (lua_getstack(L, from + i, &ar))
            frames.push_back(frameOf(L, ar));
    }
}

// The coroutine that the function at level resumed, when it died of an
// error: its frames stay on its stack until it is collected.
lua_State* deadCoroutineAt(lua_State* L, int level)
{
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar) || !lua_getinfo(L, "Sf", &ar)) // [f]
        return nullptr;
    lua_State* co = nullptr;
    if (ar.what[0] == 'C' && lua_getupvalue(L, -1, 1)) { // [f up]
        co = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return co && co != L && lua_status(co) > LUA_YIELD ? co : nullptr;
}

// A coroutine that died of an error, among the locals of the frame at
// level: the script resumed it and raised its error again (error, assert).
lua_State* deadCoroutineAmongLocals(lua_State* L, int level)
{
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar))
        return nullptr;
    for (int i = 1;; ++i) {
        if (!lua_getlocal(L, &ar, i)) // [value]
            return nullptr;
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        if (co && co != L && lua_status(co) > LUA_YIELD)
            return co;
    }
}

} // namespace

int ScriptLevelCount(lua_State* L, bool hostCallThread)
{
    int count = levelCount(L, 0);
    while (hostCallThread && count > 0 && isC(L, count - 1))
        --count;
    return count;
}

QByteArray ScriptTraceback::text() const
{
    QByteArray text = "stack traceback:";
    for (const TracebackFrame& frame : frames) {
        text += "\n\t";
        if (frame.skipped > 0) {
            text += "...";
            continue;
        }
        text += frame.source + ':';
        if (frame.line > 0)
            text += QByteArray::number(frame.line) + ':';
        // Lua's words: a frame with no name is only a question mark.
        text += frame.function == "?" ? QByteArray(" ?") : " in " + frame.function;
    }
    return text;
}

ScriptTraceback CaptureTraceback(lua_State* L, int level)
{
    ScriptTraceback traceback;
    traceback.origin = CurrentScriptOrigin();
    // Taken at every error, so that an old failure is never matched later.
    const FailedCoroutines failed = TakeFailedCoroutines(L, 1);
    lua_State* co = deadCoroutineAt(L, level);
    if (!co && failed[0]) {
        for (lua_State* each : failed) {
            if (each)
                addFrames(each, 0, false, traceback.frames);
        }
    } else {
        if (!co && isC(L, level))
            co = deadCoroutineAmongLocals(L, level + 1);
        if (co)
            addFrames(co, 0, false, traceback.frames);
    }
    addFrames(L, level, true, traceback.frames);
    return traceback;
}

const ScriptTraceback* ReportedErrorTraceback() { return g_reported; }

ReportedTracebackScope::ReportedTracebackScope(const ScriptTraceback* traceback) : m_previous(g_reported)
{
    g_reported = traceback;
}

ReportedTracebackScope::~ReportedTracebackScope() { g_reported = m_previous; }
