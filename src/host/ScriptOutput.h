#pragma once
// The output channel: every text that scripts produce travels as one
// synchronous event to the console window, which fills both output panes.

#include <QByteArray>
#include <QEvent>

class QObject;

// The system's own event number, shared with the console's handler.
inline constexpr QEvent::Type WM_SCRIPT_OUTPUT = static_cast<QEvent::Type>(1025);

enum OutputKind : int {
    OUTPUT_ECHO = 1,
    OUTPUT_PRINT = 2,
    OUTPUT_ERROR = 3,
};

// One output message: the kind and the text's bytes. A null text stands for
// the empty text; the handler copies what it needs before the send returns.
class ScriptOutputEvent : public QEvent {
public:
    ScriptOutputEvent(int kind, const char* text)
        : QEvent(WM_SCRIPT_OUTPUT), m_kind(kind), m_text(text) {}

    int kind() const { return m_kind; }
    const char* text() const { return m_text; }

private:
    int m_kind;
    const char* m_text;
};

// The destination of every output message: the console window, set once when
// it is built and never changed afterwards.
extern QObject* g_hOutputWnd;

// Delivers one message synchronously: the panes hold the line when this returns.
void SendScriptOutput(int kind, const char* text);
