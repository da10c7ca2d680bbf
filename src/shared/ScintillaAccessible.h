#pragma once
// The accessible text of a Scintilla control while an assistive technology
// listens: the caret, the selection, the text around an offset and each
// character's place on screen, in Qt's UTF-16 offsets.
//
// Offsets come from Scintilla's line character index, which it keeps up to
// date at every change: an offset costs a look-up of its line and a count
// within that line, never a walk from the start of the text. QScintilla's
// own interface counts from the start at every paint, and places every
// character where the first one is.

#include <QAccessibleWidget>
#include <QList>
#include <QMetaObject>
#include <QRect>
#include <QString>

class QsciScintillaBase;

class ScintillaAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
public:
    explicit ScintillaAccessible(QsciScintillaBase* control);
    ~ScintillaAccessible() override;
    // Before the interface goes while its control lives on: Scintilla's
    // line character index is no longer needed.
    void releaseIndex();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // Byte positions and UTF-16 offsets of the control's text.
    long offsetOf(long position) const;
    long positionOf(long offset) const;

private:
    QsciScintillaBase* control() const;
    long send(unsigned message, unsigned long wParam = 0, long lParam = 0) const;
    QString textBetween(long from, long to) const;
    // The byte range of the piece of text of the kind around a position;
    // false if there is none.
    bool pieceAt(long position, QAccessible::TextBoundaryType boundaryType, long* from, long* to) const;
    // The piece that starts at a position, and the one that ends there.
    bool pieceFrom(long position, QAccessible::TextBoundaryType boundaryType, long* from, long* to) const;
    bool pieceUpTo(long position, QAccessible::TextBoundaryType boundaryType, long* from, long* to) const;
    QString answerPiece(long from, long to, int* startOffset, int* endOffset) const;

    // Tells the listener where the caret went and what the text became.
    void updated();
    void aboutToChange(long position, int type, long length);
    void tellInserted();

    struct Insertion {
        long position = 0;
        long length = 0;
        long offset = 0;
    };
    Insertion m_inserted; // not told yet

    int m_caretOffset = -1;
    int m_selectionStart = -1;
    int m_selectionEnd = -1;
    QList<QMetaObject::Connection> m_connections;
};
