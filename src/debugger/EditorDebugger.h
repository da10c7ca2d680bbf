#pragma once
// The debugger in the editor window: breakpoints as red dots in the line
// margin, and the pause of a call on one of them, with the paused line
// marked, the editor in front and the screen window stepped down, until
// the user goes on (F9) or stops the call (Escape). No Lua here: the hook
// is DebugHook's.

#include "debugger/DebugHook.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class DebugPanel;
class ErrorTracebacks;
class QAction;
class QEvent;
class QEventLoop;
class QWindow;
class TFormMain;

class EditorDebugger : public QObject, public PauseHandler {
    Q_OBJECT
public:
    explicit EditorDebugger(TFormMain* form);
    ~EditorDebugger() override;

    // Toggles the breakpoint of an editor line (from 0); a line without
    // code gives it to the next line that has code. Returns the line that
    // holds it then, or -1 when it went.
    int toggleBreakpoint(int line);
    // The lines (from 0) that hold a breakpoint, in order.
    QList<int> breakpointLines() const;
    void clearBreakpoints();
    // The condition, hit count and log message of a line's breakpoint
    // (from 0), which is set if it was not.
    BreakpointRule breakpointRule(int line) const;
    void setBreakpointRule(int line, BreakpointRule rule);
    // The small editor on the line's dot (right click, Shift+F5).
    void editBreakpoint(int line);

    // Until the user has said how to go on.
    bool isPaused() const { return m_loop != nullptr && !m_going; }
    // The editor line (from 0) of the pause, or -1.
    int pausedLine() const { return m_pausedLine; }
    void continueCall();
    void stopCall();
    void stepInto();
    void stepOver();
    void stepOut();
    // Goes on until the caret's line (or the next with code after it).
    void runToCaret();

    QList<QAction*> windowActions() const { return m_actions; }
    DebugPanel* panel() const { return m_panel; }
    ErrorTracebacks* tracebacks() const { return m_tracebacks; }

    void followBreakpoints() override { followMarkers(); }
    bool runsEditorText(ScriptOrigin origin) override;
    ResumeAction paused(int line, const QByteArray& reason, FrameInspector& frames) override;
    void pausedCallEnded() override;
    void pausedFrameChanged() override;

signals:
    void pauseStarted(int line);
    void pauseEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldEvent {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    void createMarkers();
    void createActions();
    void createPanel();
    void showLine(int line);
    void followMarkers();
    void showPausedLine(int line, const QByteArray& reason);
    int handleAt(int line) const;
    // The line (from 0) that a breakpoint set on line takes: the next with code.
    int codeLineFor(int line) const;
    void hidePausedLine();
    void deliverAfterPause();
    void goOn(ResumeAction action);

    TFormMain* m_form;
    DebugPanel* m_panel = nullptr;
    ErrorTracebacks* m_tracebacks = nullptr;
    QEventLoop* m_loop = nullptr;
    int m_pausedLine = -1;
    ResumeAction m_resume;
    bool m_going = false;
    QList<QAction*> m_actions;
    QList<QPointer<QWindow>> m_closeRequests;
    std::vector<HeldEvent> m_screenInput;
    // By marker handle, so that they move with their dots.
    QMap<int, BreakpointRule> m_rules;
};
