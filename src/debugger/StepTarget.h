#pragma once
// A step the user asked for at a pause, until the next pause or the end of
// the outermost call: where it stops. The paused thread is kept alive
// meanwhile, since the step asks whether it has yielded or ended.

struct lua_State;

enum class ResumeKind {
    Continue,
    Stop,     // end the paused call as Escape ends a running one
    StepInto, // the next line of the editor's text, wherever it is
    StepOver, // the next line of this function, or of its caller
    StepOut,  // the caller's line that made the call
    RunTo,    // the line given, as a breakpoint of its own
};

struct ResumeAction {
    ResumeKind kind = ResumeKind::Continue;
    int line = 0; // RunTo's, from 1
};

class StepTarget {
public:
    StepTarget() = default;
    StepTarget(const StepTarget&) = delete;
    StepTarget& operator=(const StepTarget&) = delete;

    bool active() const { return m_kind != ResumeKind::Continue; }
    ResumeKind kind() const { return m_kind; }
    int line() const { return m_line; } // RunTo's

    // The step goes from the frame at level of L.
    void start(lua_State* L, const ResumeAction& action, int level);
    void forget();
    // The same when the thread's state may be gone: nothing is given back.
    void abandon();

    // Whether it stops in the frame at level of L (a Lua frame of the
    // editor's text), or on line of the frame the hook runs for.
    bool stopsIn(lua_State* L, int level) const;
    bool stopsOnLine(lua_State* L, int line) const;
    // At a return into the frame at level 1 of L: whether that leaves the
    // stepped function (a return within the stepped line does not).
    bool leavesStepped(lua_State* L) const;

private:
    bool threadLeft() const;

    ResumeKind m_kind = ResumeKind::Continue;
    lua_State* m_thread = nullptr;
    int m_ref = -2; // LUA_NOREF
    int m_depth = 0; // frames of the thread up to the paused one
    int m_line = 0;
};
