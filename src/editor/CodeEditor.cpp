#include "editor/CodeEditor.h"

#include "editor/EditorMarks.h"

#include <algorithm>
#include <cstring>

#include "shared/CaretLineQuery.h"
#include "shared/EditorAccessibility.h"
#include "shared/Palette.h"

#include <QEvent>
#include <QFont>
#include <QScrollBar>
#include <QVariant>
#include <QKeyEvent>
#include <QKeySequence>
#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexerlua.h>

namespace {

using namespace EditorMarks;
// Scintilla sizes fonts in points; the layout gives pixels at 96 dpi.
constexpr double kPointsPerPixel = 72.0 / 96.0;
// Scintilla wraps lines in the background, but a caret move past where it
// has got to wraps every line left first: 70 s for 200 MB (its own Ctrl+End
// does, so the editor moves the caret there itself). And it colours the text
// up to what is shown: 7 s at the end of 200 MB (in the background instead,
// each paint still colours 20 ms more). A text larger than this is shown
// unwrapped, with a sideways scroll bar, and plain; this much wraps and
// colours in a few seconds, and a key or click at its end just after it
// opened takes under 0.4 s (bench_desktop_largefile).
constexpr std::size_t kLargestWrappedBytes = std::size_t(8) << 20;

// The window's own shortcuts; Scintilla must not take them first.
const QKeyCombination kWindowKeys[] = {
    Qt::CTRL | Qt::Key_N, Qt::CTRL | Qt::Key_O, Qt::CTRL | Qt::Key_S,
    Qt::CTRL | Qt::ALT | Qt::Key_S, QKeyCombination(Qt::Key_F9), Qt::CTRL | Qt::Key_F9,
};

int digitsOf(long number)
{
    int digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}
} // namespace

CodeEditor::CodeEditor(QWidget* parent) : QsciScintilla(parent)
{
    EditorAccessibility::watch(this);
    createBehaviour();
    createLexer();
    createMargin();
    freeKeys(this, kWindowKeys);
}

void CodeEditor::createBehaviour()
{
    setUtf8(true);
    // Lines end in LF; the text-mode write puts CR LF on disk.
    setEolMode(EolUnix);
    SendScintilla(SCI_SETPASTECONVERTENDINGS, 1L);
    wrapLines(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab types a tab character, wherever the caret is.
    setIndentationsUseTabs(true);
    setTabIndents(false);
    setAutoIndent(false);
    setCaretLineVisible(false);
    // With annotations shown, Scintilla wraps every inserted line at once,
    // seconds for a large file; hidden, wrapping waits for painting and idle time.
    setAnnotationDisplay(AnnotationHidden);
    // QScintilla keeps a layout per line of the document, and Scintilla walks
    // them all at every change of text or style: wrapping a large file then
    // costs more with every line. Layouts of what is on screen are enough.
    SendScintilla(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    // Only the notices before a change, which the accessible text and the
    // completion's word index read: after one, QScintilla counts the
    // characters from the start of the text.
    SendScintilla(SCI_SETMODEVENTMASK, long(SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE));
}

void CodeEditor::createLexer()
{
    auto* lexer = new QsciLexerLua(this);
    QFont font(Faces::Korean);
    font.setPointSizeF(Faces::PanePixels * kPointsPerPixel);
    lexer->setDefaultFont(font);
    lexer->setFont(font);
    setLexer(lexer);
}

void CodeEditor::createMargin()
{
    setMarginType(kNumberMargin, NumberMargin);
    setMarginWidth(kSymbolMargin, 0);
    fitMarginToLines();
    // Sent once after each batch of changes, before the editor paints.
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, &CodeEditor::fitMarginToLines);
    // Zoomed digits need a wider margin.
    connect(this, &QsciScintillaBase::SCN_ZOOM, this, [this] {
        m_nMarginDigits = 0;
        fitMarginToLines();
    });
}

void CodeEditor::freeKeys(QsciScintilla* editor, std::span<const QKeyCombination> keys)
{
    QsciCommandSet* commands = editor->standardCommands();
    for (const QKeyCombination key : keys) {
        const int combined = key.toCombined();
        while (QsciCommand* command = commands->boundTo(combined)) {
            if (command->key() == combined)
                command->setKey(0);
            if (command->alternateKey() == combined)
                command->setAlternateKey(0);
        }
    }
}

void CodeEditor::fitMarginToLines()
{
    const int digits = digitsOf(lines());
    if (digits == m_nMarginDigits)
        return;
    m_nMarginDigits = digits;
    // One digit to spare keeps the numbers off the margin's edge.
    setMarginWidth(kNumberMargin, QString(digits + 1, QLatin1Char('9')));
}

const char* CodeEditor::textBytes()
{
    return static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
}

long CodeEditor::textLength() { return SendScintilla(SCI_GETLENGTH); }

void CodeEditor::wrapLines(bool wrap)
{
    if (m_bWrapping == wrap)
        return;
    m_bWrapping = wrap;
    setWrapMode(wrap ? WrapWord : WrapNone);
    setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    SendScintilla(SCI_SETHSCROLLBAR, wrap ? 0L : 1L);
    // The Lua styles stay; the plain lexer gives every byte the default
    // one. The text that follows is styled afresh.
    SendScintilla(SCI_SETLEXER, wrap ? long(SCLEX_LUA) : long(SCLEX_NULL));
    // Unwrapped, the sideways scroll bar only once a line is wider than the view.
    SendScintilla(SCI_SETSCROLLWIDTH, 1L);
    SendScintilla(SCI_SETSCROLLWIDTHTRACKING, wrap ? 0L : 1L);
}

void CodeEditor::setTextBytes(const char* text)
{
    // Before the text comes: changing the mode re-lays the text out.
    wrapLines(std::strlen(text) <= kLargestWrappedBytes);
    // Collecting undo for the whole text would only be thrown away.
    SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
    SendScintilla(SCI_SETTEXT, 0UL, text);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    forgetHistory();
    emit documentReplaced();
}

void CodeEditor::clearText()
{
    wrapLines(true);
    SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
    SendScintilla(SCI_CLEARALL);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    forgetHistory();
    emit documentReplaced();
}

void CodeEditor::forgetHistory()
{
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETSAVEPOINT);
    // Marks of the old document would otherwise gather on the first line.
    SendScintilla(SCI_MARKERDELETEALL, -1);
    fitMarginToLines();
}

CodeEditor::DisplayLine CodeEditor::displayLineAt(long pos)
{
    const long docLine = SendScintilla(SCI_LINEFROMPOSITION, pos);
    const long lineStart = SendScintilla(SCI_POSITIONFROMLINE, docLine);
    const long height = SendScintilla(SCI_TEXTHEIGHT, docLine);
    const long y = SendScintilla(SCI_POINTYFROMPOSITION, 0UL, pos);
    const long subLine = height > 0 ? (y - SendScintilla(SCI_POINTYFROMPOSITION, 0UL, lineStart)) / height : 0;

    // The displayed line begins at the first position of the line that lays
    // out at the same height; only this one line's layout is asked for.
    long low = lineStart;
    long high = pos;
    while (subLine > 0 && low < high) {
        const long mid = low + (high - low) / 2;
        if (SendScintilla(SCI_POINTYFROMPOSITION, 0UL, mid) < y)
            low = mid + 1;
        else
            high = mid;
    }
    return {SendScintilla(SCI_VISIBLEFROMDOCLINE, docLine) + subLine, subLine > 0 ? high : lineStart};
}

CodeEditor::Place CodeEditor::selectionEndPlace()
{
    const long end = SendScintilla(SCI_GETSELECTIONEND);
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    // The line is the selection end's, the column counts from the start of
    // the caret's line; they differ only for a selection made backwards.
    const DisplayLine endLine = displayLineAt(end);
    const long caretLineStart = caret == end ? endLine.start : displayLineAt(caret).start;
    return {endLine.index, SendScintilla(SCI_COUNTCHARACTERS, static_cast<unsigned long>(caretLineStart), end)};
}

bool CodeEditor::isUnboundChord(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!(key->modifiers() & chord))
        return false;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return standardCommands()->boundTo(QKeyCombination(modifiers, Qt::Key(key->key())).toCombined()) == nullptr;
}

bool CodeEditor::event(QEvent* event)
{
    // Scintilla claims such keys ahead of the shortcuts (Alt+F for the File menu).
    if (event->type() == QEvent::ShortcutOverride && isUnboundChord(static_cast<QKeyEvent*>(event))) {
        event->ignore();
        return true;
    }
    return QsciScintilla::event(event);
}

void CodeEditor::keyPressEvent(QKeyEvent* event)
{
    // Tab types a tab, so Ctrl+Tab and Ctrl+Shift+Tab leave the editor, as
    // in Qt's own text editors.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & ~Qt::ShiftModifier) == Qt::ControlModifier) {
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    if (isUnboundChord(event)) {
        event->ignore();
        return;
    }
    // Scintilla's own Ctrl+End wraps every line not wrapped yet before it
    // moves the caret: 5 s just after an 8 MB text opens.
    const Qt::KeyboardModifiers chord = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (m_bWrapping && event->key() == Qt::Key_End && chord == Qt::ControlModifier) {
        caretToEnd(event->modifiers() & Qt::ShiftModifier);
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

void CodeEditor::caretToEnd(bool extend)
{
    const long end = SendScintilla(SCI_GETLENGTH);
    const long anchor = extend ? SendScintilla(SCI_GETANCHOR) : end;
    // The view goes to the end first, as a drag of the scroll bar does;
    // then only the lines shown there need wrapping for the caret.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(anchor), end);
    SendScintilla(SCI_CHOOSECARETX);
}

QVariant CodeEditor::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (const std::optional<QVariant> answer = caretLineQuery(const_cast<CodeEditor*>(this), query))
        return *answer;
    return QsciScintilla::inputMethodQuery(query);
}

void CodeEditor::keyReleaseEvent(QKeyEvent* event)
{
    QsciScintilla::keyReleaseEvent(event);
    emit keyReleased();
}

void CodeEditor::mouseReleaseEvent(QMouseEvent* event)
{
    QsciScintilla::mouseReleaseEvent(event);
    emit mouseReleased();
}
