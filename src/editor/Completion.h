#pragma once
// Completion and call tips in the editor: from the third character of a
// name a list of the known names (screen functions, callbacks, Lua's
// keywords and standard library) and of the document's words; after "(" of
// a known function its arguments. Enter takes the chosen name; Tab always
// types a tab. The list (CompletionList) is laid over the editor's window,
// following Scintilla's rules: typing moves the choice and closes the list
// when nothing matches, Backspace to where it opened closes it, the arrows,
// Page Up/Down, Home and End choose, Escape and any other key close it.

#include <QByteArray>
#include <QObject>

class CompletionList;
class DocumentWords;
class QKeyEvent;
class QsciScintilla;

class Completion : public QObject {
    Q_OBJECT
public:
    explicit Completion(QsciScintilla* editor);

    static constexpr int kMinimumTyped = 3;

    // The names that complete the typed start of a word, sorted, without
    // repeats: the known ones and those of the text (but the word typed).
    static QList<QByteArray> candidates(QByteArrayView typed, QByteArrayView text, long typedAt);

    bool listShown() const;
    QByteArray chosen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void charAdded(int ch);
    void showList();
    void closeList();
    // The choice follows the name typed up to caret; false if the list closed.
    bool narrow(long caret);
    void take();
    // A key with the list open; true if it is used up.
    bool listKey(const QKeyEvent* key);
    // Anything but typing and choosing that moved the caret closes the list.
    void checkCaret();
    void showTip(long parenAt);
    // The name (with dots) that ends at pos, and where it starts.
    QByteArray nameBefore(long pos, long* start) const;
    QByteArrayView textRange(long from, long to) const;
    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) const;

    static QList<QByteArray> knownNames(QByteArrayView typed);
    static QList<QByteArray> merged(QList<QByteArray> names);

    QsciScintilla* m_editor;
    DocumentWords* m_words;
    CompletionList* m_list;
    long m_typedAt = 0; // where the name being completed starts
    long m_openedAt = 0; // the caret when the list opened
    long m_caret = 0; // where typing and choosing left the caret
};
