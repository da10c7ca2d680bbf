#pragma once
// How the windows show the end of an aborted script call.

#include "host/ScriptCall.h"

#include <QByteArray>

inline constexpr const char* kApplicationTitle = "Orvane";

// The application's standard error box: stop icon, OK, the application's
// title, and the message with a full stop added when it has none.
void ShowErrorBox(const QByteArray& message);

class ScriptAlerts : public ScriptCallObserver {
public:
    void scriptCallAborted(AbortReason reason, const QByteArray& message) override;
    void longScriptCallStarted() override;
    void longScriptCallEnded() override;
};
