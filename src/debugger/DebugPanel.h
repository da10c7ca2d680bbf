#pragma once
// The debug panel of the editor window: the call stack, the variables of
// the selected frame and the watch expressions of a paused call. Hidden
// until the first pause, and again once the call has ended, as the find bar
// is; every view named for a screen reader and reached by Tab.

#include <QStringList>
#include <QWidget>

class FrameInspector;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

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

    QTreeWidget* callStack() const { return m_stack; }
    QTreeWidget* variables() const { return m_variables; }
    QTreeWidget* watch() const { return m_watch; }
    QLineEdit* watchInput() const { return m_watchInput; }

signals:
    // A frame of the editor's text was selected: its line, from 1.
    void frameLineChosen(int line);
    // A frame was selected, by its level.
    void frameSelected(int level);

private:
    void createViews();
    void selectFrame(int row);
    void fillVariables(int level);
    void fillWatch();
    void expand(QTreeWidgetItem* item);
    void addWatch();

    FrameInspector* m_frames = nullptr;
    int m_level = 0;
    QTreeWidget* m_stack = nullptr;
    QTreeWidget* m_variables = nullptr;
    QTreeWidget* m_watch = nullptr;
    QLineEdit* m_watchInput = nullptr;
    QStringList m_expressions;
};
