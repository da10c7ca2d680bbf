#pragma once
// The completion list's window: made once for the editor's life and only
// shown and hidden. Scintilla's own list makes a new window at each
// opening, which cost the letter that opens it several times a comma's.

#include <QByteArray>
#include <QList>
#include <QListWidget>

class QsciScintilla;

class CompletionList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 10;

    explicit CompletionList(QsciScintilla* editor);

    // Shows the names under the text at wordStart (over it where the screen
    // ends below), the first one chosen.
    void open(const QList<QByteArray>& names, long wordStart);
    void dismiss();
    bool isOpen() const { return isVisible(); }

    // Chooses the first name that starts with typed; false if none does.
    bool chooseStarting(QByteArrayView typed);
    // Moves the choice by rows, within the list.
    void moveChoice(int rows);
    QByteArray chosen() const;

signals:
    void taken();

private:
    QSize sizeFor(const QList<QByteArray>& names);
    QPoint placeFor(long wordStart, QSize size) const;

    QsciScintilla* m_editor;
    QList<QByteArray> m_names;
};
