#pragma once
// Completion and call tips in the editor: from the third character of a
// name a list of the known names (screen functions, callbacks, Lua's
// keywords and standard library) and of the document's words; after "(" of
// a known function its arguments. Enter takes the chosen name; Tab always
// types a tab.

#include <QByteArray>
#include <QObject>

class DocumentWords;
class QsciScintilla;

class Completion : public QObject {
    Q_OBJECT
public:
    explicit Completion(QsciScintilla* editor);

    static constexpr int kMinimumTyped = 3;

    // The names that complete the typed start of a word, sorted, without
    // repeats: the known ones and those of the text (but the word typed).
    static QList<QByteArray> candidates(QByteArrayView typed, QByteArrayView text, long typedAt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void charAdded(int ch);
    void showList();
    void showTip(long parenAt);
    // The name (with dots) that ends at pos, and where it starts.
    QByteArray nameBefore(long pos, long* start) const;
    QByteArrayView textRange(long from, long to) const;
    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) const;

    static QList<QByteArray> knownNames(QByteArrayView typed);
    static QList<QByteArray> merged(QList<QByteArray> names);

    QsciScintilla* m_editor;
    DocumentWords* m_words;
};
