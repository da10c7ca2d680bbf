#include "debugger/StepTarget.h"

#include "debugger/FrameInspector.h"

#include <lua.hpp>

static_assert(LUA_NOREF == -2);

namespace {

// Whether the frame at level of L is at most depth frames deep.
bool depthAtMost(lua_State* L, int level, int depth)
{
    lua_Debug ar;
    return depth + level < 0 ? false : lua_getstack(L, depth + level, &ar) == 0;
}

} // namespace

void StepTarget::start(lua_State* L, const ResumeAction& action, int level)
{
    forget();
    m_kind = action.kind;
    m_line = action.line;
    m_thread = L;
    m_depth = FrameDepth(L, level);
    lua_pushthread(L);
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

void StepTarget::forget()
{
    if (m_thread && m_ref != LUA_NOREF)
        luaL_unref(m_thread, LUA_REGISTRYINDEX, m_ref);
    abandon();
}

void StepTarget::abandon()
{
    m_kind = ResumeKind::Continue;
    m_thread = nullptr;
    m_ref = LUA_NOREF;
    m_depth = 0;
    m_line = 0;
}

// The stepping thread has yielded or ended: the step goes on wherever the
// script goes on.
bool StepTarget::threadLeft() const
{
    if (!m_thread)
        return true;
    const int status = lua_status(m_thread);
    if (status == LUA_YIELD)
        return true;
    lua_Debug ar;
    return status != 0 || lua_getstack(m_thread, 0, &ar) == 0;
}

bool StepTarget::stopsIn(lua_State* L, int level) const
{
    switch (m_kind) {
    case ResumeKind::StepInto:
        return true;
    case ResumeKind::StepOver:
    case ResumeKind::StepOut:
        if (L != m_thread)
            return threadLeft();
        // The deepest frame of the stepping thread that the step stops in.
        return depthAtMost(L, level, m_kind == ResumeKind::StepOut ? m_depth - 1 : m_depth);
    default:
        return false;
    }
}

bool StepTarget::stopsOnLine(lua_State* L, int line) const
{
    if (m_kind == ResumeKind::RunTo)
        return line == m_line;
    return active() && stopsIn(L, 0);
}

bool StepTarget::leavesStepped(lua_State* L) const
{
    return L != m_thread || m_kind == ResumeKind::StepInto || depthAtMost(L, 1, m_depth - 1);
}
