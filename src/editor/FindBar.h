#pragma once
// The find bar below the editor: find, find next and previous, match case,
// whole word, regular expressions, and replace. It keeps no menu entries;
// its keys (Ctrl+F, Ctrl+H, F3, Shift+F3) are window shortcuts.

#include "editor/TextSearch.h"

#include <QList>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QsciScintilla;

class FindBar : public QWidget {
    Q_OBJECT
public:
    FindBar(QsciScintilla* editor, QWidget* parent);

    // The window-wide shortcuts, for the window to add to itself.
    QList<QAction*> windowActions() const { return m_windowActions; }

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
    QPushButton* m_btnClose = nullptr;
    QLabel* m_lblResult = nullptr;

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

    QsciScintilla* m_editor;
    TextSearch m_search;
    QWidget* m_replaceRow = nullptr;
    QList<QAction*> m_windowActions;
};
