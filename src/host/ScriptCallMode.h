#pragma once
// What the innermost host call is doing. The call machinery has one owner
// (ScriptCall.cpp) and this one state; the pieces that keep the program
// painted, hold input and pause a call read it from there.

enum class ScriptCallMode {
    Idle,     // no host call is on the stack
    Running,  // script code runs; no window takes input
    Long,     // a long call handles pending events; input is held
    Paused,   // a call waits in a nested loop; input flows
    Stopping, // an aborted call unwinds
};
