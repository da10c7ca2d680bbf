/*
 * Presents a Scintilla control to screen readers as an editable text: it answers their questions
 * about text, caret, selection and geometry, and tells them of changes. Readers count UTF-16 code
 * units, Scintilla counts UTF-8 bytes, so a request's offsets are turned into positions on the way
 * in and the results back into offsets on the way out. Text by character, word or line comes from
 * three helpers that find the piece at, after or before a position. Events start from two
 * Scintilla signals: the notice before a change records an insertion or tells a deletion, and the
 * later update tells a waiting insertion first, then the caret, then the selection.
 */
#include "shared/ScintillaAccessible.h"

#include <QAccessible>
#include <QWidget>
#include <Qsci/qsciscintillabase.h>

#include <algorithm>
#include <utility>

namespace {
using Sci = QsciScintillaBase;
// The unit of QString and so of every offset here. A character of four UTF-8 bytes counts as two.
constexpr long kUtf16 = Sci::SC_LINECHARACTERINDEX_UTF16;
// Larger changes (opening a file, the pane's first batch) are not spelled
// out to the listener: the text would be copied whole at the change, and
// no reader reads megabytes aloud. The caret event follows as usual.
constexpr long kLargestToldChange = 64 * 1024;
} // namespace

ScintillaAccessible::ScintillaAccessible(QsciScintillaBase* control)
    : QAccessibleWidget(control, QAccessible::EditableText)
{
    // With this index Scintilla keeps the UTF-16 offset at which each line starts, so a conversion
    // counts only within one line, not from the start of the text. releaseIndex() is its
    // counterpart.
    send(Sci::SCI_ALLOCATELINECHARACTERINDEX, kUtf16);
    m_connections << QObject::connect(control, &Sci::SCN_UPDATEUI, control, [this] { updated(); });
    // Needs the notices before insertion and deletion in the control's event mask. OutputPane lets
    // only those two through, so nothing here may depend on a notice after the change. Position
    // and length are in bytes.
    m_connections << QObject::connect(control, &Sci::SCN_MODIFIED, control,
                                      [this](int position, int type, const char*, int length) {
                                          aboutToChange(position, type, length);
                                      });
}

// The lambdas capture this object, but their connections live as long as the control: left in
// place, they would call into a deleted object whenever the control outlives it.
ScintillaAccessible::~ScintillaAccessible()
{
    // Also called while the control is destroyed, its Scintilla gone: no
    // message may reach it here.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

// Kept apart from the destructor because it sends a message: call it only while the control is
// still alive.
void ScintillaAccessible::releaseIndex() { send(Sci::SCI_RELEASELINECHARACTERINDEX, kUtf16); }

void* ScintillaAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result travels as void*, so each cast must name the exact interface: with several base
    // classes their addresses within the object differ.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ScintillaAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Asked anew each time, since the flag changes during the control's life: the output pane
    // lifts it around each append.
    const bool readOnly = send(Sci::SCI_GETREADONLY) != 0;
    state.readOnly = readOnly;
    state.editable = !readOnly;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QsciScintillaBase* ScintillaAccessible::control() const { return static_cast<QsciScintillaBase*>(widget()); }

long ScintillaAccessible::send(unsigned message, unsigned long wParam, long lParam) const
{
    return control()->SendScintilla(message, wParam, lParam);
}

long ScintillaAccessible::offsetOf(long position) const
{
    const long line = send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
    const long start = send(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    return send(Sci::SCI_INDEXPOSITIONFROMLINE, static_cast<unsigned long>(line), kUtf16)
           + send(Sci::SCI_COUNTCODEUNITS, static_cast<unsigned long>(start), position);
}

long ScintillaAccessible::positionOf(long offset) const
{
    const long length = send(Sci::SCI_GETLENGTH);
    if (offset <= 0)
        return 0;
    const long line = send(Sci::SCI_LINEFROMINDEXPOSITION, static_cast<unsigned long>(offset), kUtf16);
    const long start = send(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long within = offset - send(Sci::SCI_INDEXPOSITIONFROMLINE, static_cast<unsigned long>(line), kUtf16);
    if (within <= 0)
        return start;
    const long position = send(Sci::SCI_POSITIONRELATIVECODEUNITS, static_cast<unsigned long>(start), within);
    // Past the end Scintilla answers 0.
    return position > 0 ? position : length;
}

QString ScintillaAccessible::textBetween(long from, long to) const
{
    // The order matters: std::clamp needs its lower bound no greater than its upper one, and the
    // first line ensures that for the second. A reversed range, say 10 to 4, becomes 10 to 10 and
    // yields an empty string.
    from = std::clamp(from, 0L, send(Sci::SCI_GETLENGTH));
    to = std::clamp(to, from, send(Sci::SCI_GETLENGTH));
    if (to == from)
        return {};
    // Read in place: only a range across Scintilla's gap is moved together.
    const long pointer = send(Sci::SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), to - from);
    // Copied into the QString at once, as the pointer holds only until the next change of the
    // text.
    return QString::fromUtf8(reinterpret_cast<const char*>(pointer), to - from);
}

void ScintillaAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // An empty selection is answered as 0 to 0 wherever the caret stands. updated() relies on
    // this: a caret that merely moves causes no selection event.
    if (selectionIndex != 0 || send(Sci::SCI_GETSELECTIONEMPTY))
        return;
    *startOffset = int(offsetOf(send(Sci::SCI_GETSELECTIONSTART)));
    *endOffset = int(offsetOf(send(Sci::SCI_GETSELECTIONEND)));
}

int ScintillaAccessible::selectionCount() const { return send(Sci::SCI_GETSELECTIONEMPTY) ? 0 : 1; }

void ScintillaAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void ScintillaAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which stays where it is.
    if (selectionIndex == 0)
        send(Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(send(Sci::SCI_GETCURRENTPOS)));
}

void ScintillaAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start becomes the anchor and the end the caret. positionOf() never returns a negative
    // number, which Scintilla would give a meaning of its own here.
    if (selectionIndex == 0)
        send(Sci::SCI_SETSEL, static_cast<unsigned long>(positionOf(startOffset)), positionOf(endOffset));
}

int ScintillaAccessible::cursorPosition() const { return int(offsetOf(send(Sci::SCI_GETCURRENTPOS))); }

void ScintillaAccessible::setCursorPosition(int position)
{
    send(Sci::SCI_GOTOPOS, static_cast<unsigned long>(positionOf(position)));
}

QString ScintillaAccessible::text(int startOffset, int endOffset) const
{
    return textBetween(positionOf(startOffset), positionOf(endOffset));
}

// Finds the unit that contains a byte position, as a half-open range of bytes. False means there
// is no such unit, as for a character at the end of the text.
bool ScintillaAccessible::pieceAt(long position, QAccessible::TextBoundaryType boundaryType, long* from,
                                  long* to) const
{
    const long length = send(Sci::SCI_GETLENGTH);
    switch (boundaryType) {
    case QAccessible::CharBoundary:
        *from = position;
        *to = send(Sci::SCI_POSITIONAFTER, static_cast<unsigned long>(position));
        return *to > *from;
    case QAccessible::WordBoundary:
        *from = send(Sci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(position), 1);
        *to = send(Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(position), 1);
        // In "foo  bar", position 3 still gives the word, 0 to 3, because the backward search
        // finds it. Position 4 touches no word, so both searches stay at 4 and pieceFrom()
        // supplies the space from 4 to 5.
        if (*from == *to) // between words: the run of other characters there
            return pieceFrom(position, boundaryType, from, to);
        return true;
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        // A line of code is its own sentence and paragraph.
        const long line = send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
        *from = send(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
        *to = line + 1 < send(Sci::SCI_GETLINECOUNT) ? send(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line + 1))
                                                     : length;
        // A line includes its line break, so "ab" followed by another line spans 0 to 3. An empty
        // text still counts as one empty line; an empty last line after a break does not.
        return *to > *from || line == 0;
    }
    case QAccessible::NoBoundary:
        *from = 0;
        *to = length;
        return true;
    }
    return false;
}

bool ScintillaAccessible::pieceFrom(long position, QAccessible::TextBoundaryType boundaryType, long* from,
                                    long* to) const
{
    // The position is already the start of a unit here, so the unit at it is the one wanted. Words
    // differ: right after "foo", pieceAt() would find "foo" again instead of the spaces that
    // follow.
    if (boundaryType != QAccessible::WordBoundary)
        return pieceAt(position, boundaryType, from, to);
    // A word, or a run of spaces or of punctuation.
    *from = position;
    *to = send(Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(position), 1);
    // The first search accepts word characters only; when it does not move, the second runs on
    // over characters of the same class as the one at the position.
    if (*to == position)
        *to = send(Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(position), 0L);
    return *to > *from;
}

bool ScintillaAccessible::pieceUpTo(long position, QAccessible::TextBoundaryType boundaryType, long* from,
                                    long* to) const
{
    if (position <= 0)
        return false;
    // The unit that ends here is the one containing the character just before, so a step back by a
    // whole character finds it.
    if (boundaryType != QAccessible::WordBoundary)
        return pieceAt(send(Sci::SCI_POSITIONBEFORE, static_cast<unsigned long>(position)), boundaryType, from, to);
    *to = position;
    *from = send(Sci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(position), 1);
    // Mirrors pieceFrom(): with "foo  bar", going back from 5 finds no word character, so the run
    // of spaces from 3 to 5 is taken.
    if (*from == position)
        *from = send(Sci::SCI_WORDSTARTPOSITION, static_cast<unsigned long>(position), 0L);
    return *to > *from;
}

QString ScintillaAccessible::answerPiece(long from, long to, int* startOffset, int* endOffset) const
{
    *startOffset = int(offsetOf(from));
    *endOffset = int(offsetOf(to));
    return textBetween(from, to);
}

QString ScintillaAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    *startOffset = *endOffset = -1;
    // The offset just after the last character is valid, since the caret can stand there. Refused
    // or fruitless requests leave both offsets at -1.
    if (offset < 0 || offset > characterCount())
        return {};
    long from = 0, to = 0;
    if (!pieceAt(positionOf(offset), boundaryType, &from, &to))
        return {};
    return answerPiece(from, to, startOffset, endOffset);
}

QString ScintillaAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > characterCount())
        return {};
    long from = positionOf(offset), to = from;
    // Moves to the start of the current unit first. Characters skip this: at the end of the text
    // there is none to find, yet one may stand before it. The position goes in by value, so the
    // same variable can take the result.
    if (boundaryType != QAccessible::CharBoundary && !pieceAt(from, boundaryType, &from, &to))
        return {};
    if (!pieceUpTo(from, boundaryType, &from, &to))
        return {};
    return answerPiece(from, to, startOffset, endOffset);
}

QString ScintillaAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > characterCount())
        return {};
    long from = 0, to = 0;
    // A unit that reaches the end of the text has nothing after it.
    if (!pieceAt(positionOf(offset), boundaryType, &from, &to) || to >= send(Sci::SCI_GETLENGTH))
        return {};
    if (!pieceFrom(to, boundaryType, &from, &to))
        return {};
    return answerPiece(from, to, startOffset, endOffset);
}

int ScintillaAccessible::characterCount() const { return int(offsetOf(send(Sci::SCI_GETLENGTH))); }

QRect ScintillaAccessible::characterRect(int offset) const
{
    const long position = positionOf(offset);
    const long x = send(Sci::SCI_POINTXFROMPOSITION, 0UL, position);
    const long y = send(Sci::SCI_POINTYFROMPOSITION, 0UL, position);
    const long line = send(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(position));
    const long height = send(Sci::SCI_TEXTHEIGHT, static_cast<unsigned long>(line));
    const long next = send(Sci::SCI_POSITIONAFTER, static_cast<unsigned long>(position));
    long width = 0;
    // The next character's x gives the width only on the same displayed line. At a line end or a
    // wrap it lies on another row, and the width is measured from the text instead.
    if (next > position && send(Sci::SCI_POINTYFROMPOSITION, 0UL, next) == y)
        width = send(Sci::SCI_POINTXFROMPOSITION, 0UL, next) - x;
    if (width <= 0) {
        // The last character of a displayed line, or a line end: as wide
        // as the character, or a space, in its style.
        const QByteArray bytes = next > position && textBetween(position, next) != QLatin1String("\n")
                                     ? textBetween(position, next).toUtf8()
                                     : QByteArray(" ");
        const long style = send(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(position));
        width = control()->SendScintilla(Sci::SCI_TEXTWIDTH, static_cast<unsigned long>(style), bytes.constData());
    }
    const QPoint topLeft = control()->viewport()->mapToGlobal(QPoint(int(x), int(y)));
    return QRect(topLeft, QSize(int(width), int(height)));
}

int ScintillaAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = control()->viewport()->mapFromGlobal(point);
    const long position = send(Sci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(local.x()), local.y());
    // Scintilla answers a negative position when the point is not close to any text, and that must
    // not go through offsetOf().
    return position < 0 ? -1 : int(offsetOf(position));
}

void ScintillaAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end goes first on purpose: Scintilla favours the second position when the range does not
    // fit, so the start stays in view.
    send(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(positionOf(endIndex)), positionOf(startIndex));
}

QString ScintillaAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

void ScintillaAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, {}); }

void ScintillaAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

void ScintillaAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // Deletion and insertion come through here too, as an empty text and an empty range, so this
    // one check covers all three.
    if (send(Sci::SCI_GETREADONLY))
        return;
    const QByteArray bytes = text.toUtf8();
    // Edits through Scintilla's target, which leaves the user's selection out of it but overwrites
    // any target set before. Both ends are converted before the text changes.
    send(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(positionOf(startOffset)), positionOf(endOffset));
    control()->SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()), bytes.constData());
}

void ScintillaAccessible::updated()
{
    // First, so that the listener knows the new text before it hears of a caret standing in or
    // after it.
    tellInserted();
    const int caret = cursorPosition();
    // Scintilla also sends this signal for scrolling and styling, so events go out only for values
    // that differ from those last told.
    if (caret != m_caretOffset) {
        m_caretOffset = caret;
        QAccessibleTextCursorEvent event(control(), caret);
        QAccessible::updateAccessibility(&event);
    }
    int start = 0, end = 0;
    selection(0, &start, &end);
    if (start != m_selectionStart || end != m_selectionEnd) {
        m_selectionStart = start;
        m_selectionEnd = end;
        QAccessibleTextSelectionEvent event(control(), start, end);
        // The event takes the selection's end as the caret unless told otherwise. For a selection
        // dragged back from 9 to 4 the caret is at 4, not 9.
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
}

void ScintillaAccessible::aboutToChange(long position, int type, long length)
{
    // Before the size check, so that even an untold change flushes the waiting insertion: its text
    // is in by now, and this change could shift its position or replace the record.
    tellInserted();
    if (length > kLargestToldChange || length <= 0)
        return;
    // Told at the offset of the text as it still is. The notice before an
    // insertion brings no text: it is told once the text is in.
    if (type & Sci::SC_MOD_BEFOREINSERT) {
        // The offset is taken now and kept, while the text is read later by its byte position.
        m_inserted = {position, length, offsetOf(position)};
    } else if (type & Sci::SC_MOD_BEFOREDELETE) {
        // The doomed text is still in place, so it can be read and told at once.
        QAccessibleTextRemoveEvent event(control(), int(offsetOf(position)), textBetween(position, position + length));
        QAccessible::updateAccessibility(&event);
    }
}

void ScintillaAccessible::tellInserted()
{
    if (m_inserted.length <= 0)
        return;
    // Emptied before the event goes out, so that a listener calling back in cannot have the same
    // insertion told twice.
    const Insertion inserted = std::exchange(m_inserted, {});
    QAccessibleTextInsertEvent event(control(), int(inserted.offset),
                                     textBetween(inserted.position, inserted.position + inserted.length));
    QAccessible::updateAccessibility(&event);
}
