#include "host/ScriptCallTraceback.h"

#include "host/ScriptCoroutines.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>

namespace {

// As many frames as Lua's own traceback keeps at each end of a deep stack.
constexpr int kFirstFrames = 12;
constexpr int kLastFrames = 10;
// Wrapped coroutines followed down, at most: each is a stack kept alive.
constexpr std::size_t kMaxWrapChain = 8;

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

int levelCount(lua_State* L)
{
    lua_Debug ar;
    int count = 0;
    while (lua_getstack(L, count, &ar))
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

// The coroutine that the coroutine.wrap function at level of L resumed,
// when it died of an error: its frames stay on its stack until it is
// collected.
lua_State* deadCoroutineAt(lua_State* L, int level)
{
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar) || !lua_getinfo(L, "f", &ar)) // [f]
        return nullptr;
    lua_State* co = WrappedCoroutine(L, -1);
    lua_pop(L, 1);                                                  // []
    return co && co != L && lua_status(co) > LUA_YIELD ? co : nullptr;
}

// A wrapped coroutine may itself have died in a wrap function of its own:
// the chain down to where the error was raised, innermost first.
std::vector<lua_State*> deadCoroutinesFrom(lua_State* L, int level)
{
    std::vector<lua_State*> chain;
    for (lua_State* co = deadCoroutineAt(L, level); co && chain.size() < kMaxWrapChain; co = deadCoroutineAt(co, 0))
        chain.insert(chain.begin(), co);
    return chain;
}

} // namespace

int ScriptLevelCount(lua_State* L, bool hostCallThread)
{
    int count = levelCount(L);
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
    const std::vector<lua_State*> wrapped = deadCoroutinesFrom(L, level);
    if (!wrapped.empty()) {
        for (lua_State* co : wrapped)
            addFrames(co, 0, false, traceback.frames);
    } else {
        for (lua_State* each : failed) {
            if (each)
                addFrames(each, 0, false, traceback.frames);
        }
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
