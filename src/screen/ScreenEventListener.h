#pragma once
// Told of the screen window's calls of the game's event functions and of
// the paints that show what they drew (the profiler times them). Calls
// nested in a ShowMessage are told too, inside the call that waits.

#include "host/ScriptCall.h"

class ScreenEventListener {
public:
    enum class Call { Tick, Repaint, Mouse };

    virtual ~ScreenEventListener() = default;
    // name: the global called.
    virtual void eventCallStarted(Call call, const char* name) = 0;
    virtual void eventCallEnded(Call call, CallOutcome outcome) = 0;
    virtual void paintStarted() = 0;
    virtual void paintEnded() = 0;
};
