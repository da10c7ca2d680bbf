#pragma once
// The debug panel of the editor window: the call stack, the variables of
// the selected frame and the watch expressions of a paused call, from the
// first pause until the call has ended; beside them, when asked for, the
// traceback of a red line and a run's profile. Hidden while it shows none
// of them, as the find bar is. Every view is named for a screen reader and
// reached by Tab and by a key of its own (in its tooltip).

#include "host/ScriptCallTraceback.h"

#include <QKeySequence>
#include <QList>
#include <QStringList>
#include <QWidget>

class FrameInspector;
class QAction;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class TracebackView;

class DebugPanel : public QWidget {
    Q_OBJECT
public:
    explicit DebugPanel(QWidget* parent = nullptr);

    // A pause begins (or a step ends): the views show what it holds.
    void showPause(FrameInspector* frames);
    // The values may have changed (a console line ran).
    void refresh();
    // The pause is over; the panel stays until the call ends.
    void pauseEnded();
    // The paused call has ended: its views go.
    void pausedCallEnded();

    // Shows a red line's traceback (editorText: whether the frames of the
    // chunk "line" are the editor's text) and puts the focus on it.
    void showTraceback(const ScriptTraceback& traceback, bool editorText);
    // A view placed beside the others (the profile), shown and hidden by
    // itself; its key (the action returned, for the editor window) puts
    // the focus on focus while it is shown.
    QAction* addView(QWidget* view, QWidget* focus, const QString& name, const QKeySequence& key);

    // The keys that put the focus on each view, for the editor window.
    QList<QAction*> viewActions() const { return m_actions; }

    QTreeWidget* callStack() const { return m_stack; }
    QTreeWidget* variables() const { return m_variables; }
    QTreeWidget* watch() const { return m_watch; }
    QLineEdit* watchInput() const { return m_watchInput; }
    TracebackView* traceback() const { return m_traceback; }

signals:
    // A frame of the editor's text was selected: its line, from 1.
    void frameLineChosen(int line);
    // A frame of a traceback in the editor's text was chosen: its line, from 1.
    void tracebackLineChosen(int line);
    // A frame was selected, by its level.
    void frameSelected(int level);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createViews();
    void createKeys();
    QAction* addKey(QWidget* view, QWidget* focus, const QString& name, const QKeySequence& key);
    // Shown while any of its views is.
    void followViews();
    void selectFrame(int row);
    void fillVariables(int level);
    void fillWatch();
    void expand(QTreeWidgetItem* item);
    void addWatch();
    void removeWatch();

    FrameInspector* m_frames = nullptr;
    QWidget* m_pauseViews = nullptr;
    TracebackView* m_traceback = nullptr;
    QList<QWidget*> m_views; // the panel's parts, each shown by itself
    QList<QAction*> m_actions;
    int m_level = 0;
    QTreeWidget* m_stack = nullptr;
    QTreeWidget* m_variables = nullptr;
    QTreeWidget* m_watch = nullptr;
    QLineEdit* m_watchInput = nullptr;
    QStringList m_expressions;
};
