#pragma once
// The debugger's hook, a layer over the host's one protected path and its
// watchdog: while no breakpoint is set, no thread has it. With breakpoints,
// a call and return hook turns the line hook on only inside functions of
// the editor's text whose lines hold one, and pauses on those lines; a
// function that comes to its breakpoint in a straight run from its call
// gets a count to it instead (ArrivalPlan.h); a thread that spends most of
// its calls in other such functions has the line hook alone instead, over
// the bitmap of lines. Coroutines get it when made or
// resumed. It wraps the script's own hooks (debug.sethook), which go on
// firing as they were set, a count hook with its exact count; the watchdog
// sees it as the thread's hook and chains with it.

#include "debugger/BreakpointRules.h"
#include "debugger/StepTarget.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"

#include <QByteArray>

#include <cstddef>

#include <vector>

struct lua_State;
class FrameInspector;

// The windows' side of a pause; it knows no Lua.
class PauseHandler {
public:
    virtual ~PauseHandler() = default;
    // An outermost call is about to start: the breakpoints may have moved
    // with the text since (SetBreakpointLines).
    virtual void followBreakpoints() = 0;
    // Whether calls of this origin run the editor's text.
    virtual bool runsEditorText(ScriptOrigin origin) = 0;
    // The call is paused on this line (from 1) of the editor's text, with
    // what it holds; returns once the user goes on.
    // reason says why when it is not just the breakpoint (its condition
    // failed to evaluate).
    virtual ResumeAction paused(int line, const QByteArray& reason, FrameInspector& frames) = 0;
    // A console line ran in the paused frame: its values may have changed.
    virtual void pausedFrameChanged() {}
    // The outermost call that paused has ended.
    virtual void pausedCallEnded() {}
};

void SetPauseHandler(PauseHandler* handler);

// The lines (from 1) that hold a breakpoint. Setting none takes the hook
// off the state's main thread at once, and off a coroutine at its next
// event.
void SetBreakpointLines(lua_State* L, std::vector<int> lines);

// The rules of the breakpoints that have any; their passes are counted
// afresh and their conditions compiled again when they change.
void SetBreakpointRules(std::vector<BreakpointRule> rules);

// Whether an origin runs the editor's text may have changed (the file was
// saved, opened or edited).
void ForgetEditorTextOrigins();

// True while the hook is on L's main thread.
bool DebugHookInstalled(lua_State* L);

// The frame (by its level when the pause began) that console lines run in.
void SelectPausedFrame(int level);

// While a call is paused: runs a console line as RunChunk does, but with
// the selected frame's locals, upvalues and varargs by name; true then.
// False, having done nothing, when no call is paused.
bool RunInPausedFrame(lua_State* L, const char* text, std::size_t length, CallOutcome* outcome);

// Break on error: a run-time error of the editor's text that no pcall of the
// script catches pauses where it was raised, before it ends the call as it
// always has; also inside a coroutine when coroutine.wrap passes it on. An
// error that coroutine.resume returns is the script's to handle: no pause.
// Off at start.
void SetBreakOnError(bool on);
bool BreakOnError();
