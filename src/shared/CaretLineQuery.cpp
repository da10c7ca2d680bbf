/*
 * Answers an input method's text queries from the caret's line alone. Scintilla gives the line's
 * bounds, caret and anchor as byte positions. Each answer converts the UTF-8 between two of them,
 * and a position is the converted text's length in UTF-16 units.
 */
#include "shared/CaretLineQuery.h"

#include <Qsci/qsciscintillabase.h>

#include <algorithm>

std::optional<QVariant> caretLineQuery(QsciScintillaBase* control, Qt::InputMethodQuery query)
{
    if (query != Qt::ImSurroundingText && query != Qt::ImCursorPosition && query != Qt::ImAnchorPosition
        && query != Qt::ImTextBeforeCursor && query != Qt::ImTextAfterCursor)
        return std::nullopt;
    const long caret = control->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const long line = control->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, caret);
    const long start = control->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    const long end = control->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, line);
    // Read in place, on one side of Scintilla's gap at the caret each.
    const auto text = [control](long from, long to) {
        // The pointer holds only until a later call changes the text or moves the gap, so fromUtf8
        // copies at once.
        const long pointer = control->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER,
                                                    static_cast<unsigned long>(from), to - from);
        return QString::fromUtf8(reinterpret_cast<const char*>(pointer), to - from);
    };
    switch (query) {
    case Qt::ImSurroundingText:
        return QVariant(text(start, caret) + text(caret, end));
    case Qt::ImTextBeforeCursor:
        return QVariant(text(start, caret));
    case Qt::ImTextAfterCursor:
        return QVariant(text(caret, end));
    case Qt::ImCursorPosition:
        // Two Hangul syllables before the caret are 6 bytes but give 2 here.
        return QVariant(int(text(start, caret).size()));
    default: { // the anchor, within the caret's line
        // A selection may begin on another line; its anchor then counts as this line's start or
        // end.
        const long anchor = std::clamp(control->SendScintilla(QsciScintillaBase::SCI_GETANCHOR), start, end);
        const qsizetype at = anchor < caret ? text(start, anchor).size()
                                            : text(start, caret).size() + text(caret, anchor).size();
        return QVariant(int(at));
    }
    }
}
