#pragma once
// From a red line to its traceback in the debug panel: "Show Traceback" in
// the red line's context menu, or Ctrl+Shift+B (the red line at the pane's
// caret, else the newest one). A frame of the editor's text leads to its
// line. Nothing shows unless asked for.

#include <QObject>

class DebugPanel;
class OutputPane;
class QAction;
class TFormMain;

class ErrorTracebacks : public QObject {
    Q_OBJECT
public:
    ErrorTracebacks(TFormMain* form, DebugPanel* panel);

    // The pane's red lines offer their traceback.
    void watch(OutputPane* pane);
    // Shows the traceback of the pane's line; false when it has none.
    bool showFor(OutputPane* pane, int line);
    // As the key does it.
    bool showAsked();

    QAction* action() const { return m_action; }

private:
    void createAction();
    void jumpTo(int line);

    TFormMain* m_form;
    DebugPanel* m_panel;
    QAction* m_action = nullptr;
};
