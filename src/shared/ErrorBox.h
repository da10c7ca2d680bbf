#pragma once
// The boxes that script calls show (error boxes and ShowMessage), and how
// the windows show the end of an aborted script call.

#include "host/ScriptCall.h"

#include <QByteArray>

class QMessageBox;
class QWidget;

inline constexpr const char* kApplicationTitle = "Orvane";

// Marks the window whose event or command starts a script call: the boxes
// that the call shows belong to it. Scopes nest; the innermost holds, so a
// tick run inside a waiting ShowMessage owns its own boxes.
class BoxOwnerScope {
public:
    explicit BoxOwnerScope(QWidget* window);
    ~BoxOwnerScope();
    BoxOwnerScope(const BoxOwnerScope&) = delete;
    BoxOwnerScope& operator=(const BoxOwnerScope&) = delete;

private:
    QWidget* m_previous;
};

// The window a box shown now belongs to: the innermost scope's window while
// it is shown, else the active window, else the editor.
QWidget* BoxOwner();

// Runs a modal box of the running call: owned by BoxOwner(), above it and
// above the topmost screen window (which steps down meanwhile), focused, and wide enough that its title
// can be read. Returns once it is closed.
void ExecScriptBox(QMessageBox& box);

// The text of the standard error box: the message, with a full stop added
// when it has text and does not end in one.
QByteArray ErrorBoxText(const QByteArray& message);

// The application's standard error box: stop icon, OK, the application's
// title, and ErrorBoxText(message), cut to a screenful.
void ShowErrorBox(const QByteArray& message);

// True while an error box is open; the game timer's ticks wait meanwhile.
bool ErrorBoxOpen();

class ScriptAlerts : public ScriptCallObserver {
public:
    void scriptCallAborted(AbortReason reason, const QByteArray& message) override;
    void longScriptCallStarted() override;
    void longScriptCallEnded() override;
};
