#pragma once
// The "Traceback" view of the debug panel: the frames of a red line's
// traceback, the innermost first. A frame on a line of the editor's text
// leads there, by a click or Enter. Escape or its close button hides it.

#include "host/ScriptCallTraceback.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QTreeWidget;

class TracebackView : public QWidget {
    Q_OBJECT
public:
    explicit TracebackView(QWidget* parent = nullptr);

    // editorText: whether the lines of the chunk "line" are the editor's.
    void showTraceback(const ScriptTraceback& traceback, bool editorText);
    void closeView();

    QTreeWidget* frames() const { return m_frames; }
    QToolButton* closeButton() const { return m_btnClose; }

signals:
    // A frame of the editor's text was chosen: its line, from 1.
    void lineChosen(int line);

private:
    void createViews();
    void choose(int row);

    QLabel* m_title = nullptr;
    QTreeWidget* m_frames = nullptr;
    QToolButton* m_btnClose = nullptr;
};
