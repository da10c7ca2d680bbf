#pragma once
// The find bar below the output pane: find, find next and previous, match
// case, whole word, regular expressions, and replace. It keeps no menu
// entries; its keys (Ctrl+F, Ctrl+H, F3, Shift+F3) are window shortcuts.
// It never widens its window: its fields shrink and its message is cut
// short to fit.

#include "editor/TextSearch.h"

#include <QList>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QsciScintilla;

class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(QsciScintilla* editor, QWidget* parent);

    // The window-wide shortcuts, for the window to add to itself.
    QList<QAction*> windowActions() const { return m_windowActions; }
    // Its height open with the replace row: what the window keeps room for.
    int fullHeight();

    void openFind();
    void openReplace();
    void closeBar();
    bool findNext();
    bool findPrevious();
    void replaceOne();
    int replaceAll();

    QLineEdit* m_edFind = nullptr;
    QLineEdit* m_edReplace = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnPrevious = nullptr;
    QCheckBox* m_chkMatchCase = nullptr;
    QCheckBox* m_chkWholeWord = nullptr;
    QCheckBox* m_chkRegex = nullptr;
    QPushButton* m_btnReplace = nullptr;
    QPushButton* m_btnReplaceAll = nullptr;
    QToolButton* m_btnClose = nullptr;
    // Its text is also its accessible name, so a reader hears the result.
    QLabel* m_lblResult = nullptr;

signals:
    // A search or a replacement has moved the editor's selection.
    void selectionMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createFindRow();
    void createReplaceRow();
    void createActions();

    void open(bool withReplace);
    void setReplaceShown(bool shown);
    SearchRequest request() const;
    bool showFound(bool found);
    // The result, until the text changes or the next search.
    void showMessage(const QString& message);
    void watchEdits(bool watch);
    bool closesOnEscape(QObject* watched, QEvent* event) const;

    QsciScintilla* m_editor;
    TextSearch m_search;
    QWidget* m_replaceRow = nullptr;
    QList<QAction*> m_windowActions;
    // The editor's change notifications, off but while a message shows.
    bool m_bWatchingEdits = false;
    long m_nEditorEventMask = 0;
};
