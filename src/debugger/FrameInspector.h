#pragma once
// What a paused call holds, read for the debug panel: the frames of the
// paused thread, the variables of one frame, the entries of a table page by
// page, and expressions evaluated in a frame. Values come as text, as the
// console prints them, with their type; a table is kept for its page to be
// read later, until the pause ends. Nothing is read before it is asked for,
// so a huge table or string costs nothing until opened.

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <vector>

struct lua_Debug;
struct lua_State;

class FrameInspector {
public:
    // Entries of a table read at once.
    static constexpr int kPageSize = 100;
    // Bytes of a string shown before it is cut.
    static constexpr int kShownBytes = 300;

    struct Frame {
        QByteArray name;   // as Lua names the function, or what it is
        QByteArray source; // its chunk's short name
        int line = 0;      // current line, or 0 when none
        bool editorLine = false; // the line is one of the editor's text
        int level = 0;
    };

    struct Value {
        QByteArray name;
        QByteArray text;
        QByteArray type;
        int table = -1; // a handle for tableEntries, or -1
    };

    // L is the paused thread; editorText says whether its calls run the
    // editor's text.
    // pausedLevel is the level of the paused frame.
    FrameInspector(lua_State* L, bool editorText, int pausedLevel);
    ~FrameInspector();
    FrameInspector(const FrameInspector&) = delete;
    FrameInspector& operator=(const FrameInspector&) = delete;

    int pausedLevel() const { return m_pausedLevel; }
    lua_State* thread() const { return m_L; }
    // The script's frames, the innermost first: the host's own C frames
    // below them (an event call's) are left out.
    std::vector<Frame> frames();
    // Locals, then upvalues, of the frame at level. The varargs of a
    // function of 5.0's kind are its local arg; those of one that uses ...
    // cannot be read through 5.1's debug API: one row shows them as read
    // through the mirror of the interpreter, or says they are not readable.
    std::vector<Value> variables(int level);
    std::vector<Value> globals();
    // The first kPageSize entries of a table, in the table's own order.
    std::vector<Value> tableEntries(int table);
    // An expression's value in the frame at level: its locals and upvalues
    // by name, other names global. ok is false with the error as text.
    Value evaluate(const QByteArray& expression, int level, bool* ok);

    // The value on top of the stack of the thread that ran an expression,
    // taken off it; for the call that runs a watch.
    Value takeValue(lua_State* thread, const QByteArray& name);

private:
    // The value at index of from (m_L, or the thread of a read).
    Value valueAt(lua_State* from, const QByteArray& name, int index);
    void showText(lua_State* from, int index, Value* value);
    void readVariables(int level, std::vector<Value>& values);
    Value varargsOf(const lua_Debug& ar, int parameters);
    int keep(lua_State* from, int index);
    lua_State* runner();
    // Runs read as a host call on the runner, so that Escape stops the
    // script's code it runs (a __tostring that loops); the values it has not
    // shown by then show that they were stopped.
    void runRead(const std::function<void(lua_State* thread)>& read);

    lua_State* m_L;
    bool m_editorText;
    int m_pausedLevel;
    std::vector<int> m_refs;
    lua_State* m_runner = nullptr; // kept by one of m_refs
    bool m_stopped = false;        // in the read that runs now
};

// Pushes onto L a new thread of its state with no hook: what runs there
// (watches, console lines, log messages, __tostring) does not count towards
// the hooks of the paused thread, a script's count hook among them.
lua_State* PushHookFreeThread(lua_State* L);

// Pushes onto L a table whose names are those of the frame of thread that
// is depth frames deep: reading and assigning a local or upvalue of the
// frame reads and changes it; other names are the globals.
void PushFrameEnvironment(lua_State* L, lua_State* thread, int depth);

// The depth of the frame at level of thread, which stays the same while
// calls run on top of it.
int FrameDepth(lua_State* thread, int level);

// Runs a chunk's text in the frame at level of L (a function environment of
// the frame's names) on runner, a hook-free thread of L's state: 0 with its
// first result on top of L, or the status with the error on top of L.
int EvaluateInFrame(lua_State* L, int level, lua_State* runner, const char* text, std::size_t length);
