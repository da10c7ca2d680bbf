#pragma once
// The narrow interface through which the host tells the windows about
// script calls. The host itself knows no widgets.

#include <QByteArray>

enum class AbortReason {
    PlatformFailure, // a screen function failed (bad colour text, bad bitmap)
    Stopped,         // the user stopped a runaway script
};

class ScriptCallObserver {
public:
    virtual ~ScriptCallObserver() = default;
    // Called once the aborted call has unwound.
    virtual void scriptCallAborted(AbortReason reason, const QByteArray& message) = 0;
    // A call has run long enough that the user should see it is running.
    virtual void longScriptCallStarted() {}
    virtual void longScriptCallEnded() {}
};
