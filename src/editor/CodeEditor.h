#pragma once
// The editor control of the editor window: script text as bytes, the
// save point as the modified flag, and the caret's displayed place.
// It sends no change notifications (textChanged, linesChanged): on a large
// text each one costs a count of the characters from the start.

#include <Qsci/qsciscintilla.h>

#include <span>

class CodeEditor : public QsciScintilla {
    Q_OBJECT
public:
    explicit CodeEditor(QWidget* parent = nullptr);

    // Unbinds the keys from Scintilla's own commands, so that a shortcut of
    // the window gets them.
    static void freeKeys(QsciScintilla* editor, std::span<const QKeyCombination> keys);

    // The whole text, NUL-terminated, valid until the next edit.
    const char* textBytes();
    long textLength();

    // Both replace the document: no undo back to the old one, no changes.
    // A very large text is shown unwrapped and plain.
    void setTextBytes(const char* text);
    void clearText();

    struct Place {
        long line;
        long column;
    };
    // The displayed line (a wrapped line counts as several) of the end of the
    // selection, and its column in characters from the start of the caret's
    // displayed line.
    Place selectionEndPlace();

    // An input method gets the caret's line (shared/CaretLineQuery.h).
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void keyReleased();
    void mouseReleased();
    // setTextBytes or clearText: what belonged to the old text goes.
    void documentReplaced();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct DisplayLine {
        long index;
        long start; // its first position
    };
    DisplayLine displayLineAt(long pos);
    // A key with Ctrl, Alt or Meta that no editor command is bound to: it
    // types nothing and is left to the menus and shortcuts.
    bool isUnboundChord(const QKeyEvent* key);
    // Ctrl+End (with Shift, selecting) without wrapping the whole text.
    void caretToEnd(bool extend);

    void createBehaviour();
    void createLexer();
    void createMargin();
    void fitMarginToLines();
    void forgetHistory();
    void wrapLines(bool wrap);

    // Digits of the line count the margin is sized for.
    int m_nMarginDigits = 0;
    bool m_bWrapping = false;
};
