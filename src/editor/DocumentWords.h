#pragma once
// The words of the editor's text, kept up to date as the text changes, so
// that completion finds them without reading the text at each key. Each
// change re-counts only the names around it; a large
// text (an opened file) is read in the background, a slice per round of
// the event loop, so that keys are painted meanwhile.

#include "editor/WordIndex.h"

#include <QObject>
#include <QTimer>

class QsciScintillaBase;

class DocumentWords : public QObject {
    Q_OBJECT
public:
    explicit DocumentWords(QsciScintillaBase* editor);

    // The words that complete the typed start, but the word around the
    // caret (the one being typed); those of a part not yet read are
    // missing.
    QList<QByteArray> completing(QByteArrayView typed, long caret);
    // Whether the whole text has been read.
    bool complete() const;
    // Reads the rest of the text now.
    void readAll();

    static constexpr long kSliceBytes = 64 * 1024;

private:
    void aboutToChange(long position, int type, long length);
    void countChanged();
    void readSlice();
    void startOver();
    // Where the names around a position begin and end.
    long piecesStart(long position) const;
    long piecesEnd(long position) const;
    QByteArray bytes(long from, long to) const;
    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) const;

    QsciScintillaBase* m_editor;
    WordIndex m_words;
    // The words of the text before this position are counted; it never
    // falls inside a name.
    long m_read = 0;
    // The names of the last change, not counted yet; -1 for none.
    long m_changedFrom = -1;
    long m_changedTo = -1;
    QTimer m_reader;
};
