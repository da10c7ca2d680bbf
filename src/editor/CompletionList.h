#pragma once
// The completion list: made once for the editor's life and only shown and
// hidden, laid over the text in the editor's window (in a holder of its own,
// see CompletionList.cpp). Scintilla's own list makes a new window at each
// opening, and even a window kept made waits for the X server to map and
// expose it before it can paint; a child paints with the editor, in the
// same pass as the letter that opened it.

#include <QByteArray>
#include <QList>
#include <QListWidget>

#include <array>

class QsciScintilla;

class CompletionList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 10;

    explicit CompletionList(QsciScintilla* editor);

    // Shows the names under the text at wordStart (over it where the window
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

protected:
    void changeEvent(QEvent* event) override;

private:
    QSize sizeFor(const QList<QByteArray>& names);
    int nameWidth(QByteArrayView name);
    QRect placeFor(long wordStart, QSize size) const;

    QsciScintilla* m_editor;
    QList<QByteArray> m_names;
    int m_rowHeight = 0; // found at the first opening
    std::array<qreal, 128> m_advances{}; // of each ASCII letter, -1 until asked
};
