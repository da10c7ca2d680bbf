#pragma once
// Where the running script call came from: RUN of the editor's text, a
// console line, Game Start's file and its main, or an event of the screen
// window. Error lines keep it, so that an error can lead back to its line.

enum class ScriptOrigin : int {
    None = 0,
    EditorText,
    ConsoleLine,
    GameScript,
    GameEvent,
};

// Names the origin of the calls made while it lives; nested scopes (events
// delivered while a script waits in a message box) restore the outer one.
class ScriptOriginScope {
public:
    explicit ScriptOriginScope(ScriptOrigin origin);
    ~ScriptOriginScope();
    ScriptOriginScope(const ScriptOriginScope&) = delete;
    ScriptOriginScope& operator=(const ScriptOriginScope&) = delete;

private:
    ScriptOrigin m_previous;
};

ScriptOrigin CurrentScriptOrigin();
