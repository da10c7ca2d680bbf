#include "editor/CodeEditor.h"

#include <algorithm>

#include "shared/CaretLineQuery.h"
#include "shared/EditorAccessibility.h"
#include "shared/Palette.h"

#include <QEvent>
#include <QFont>
#include <QVariant>
#include <QKeyEvent>
#include <QKeySequence>
#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexerlua.h>

namespace {
// Scintilla sizes fonts in points; the layout gives pixels at 96 dpi.
constexpr double kPointsPerPixel = 72.0 / 96.0;
constexpr int kNumberMargin = 0;
constexpr int kSymbolMargin = 1;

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
    setWrapMode(WrapWord);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SendScintilla(SCI_SETHSCROLLBAR, 0L);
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
    // Each change notification has QScintilla count the characters from the
    // start of the text; nothing here needs them.
    SendScintilla(SCI_SETMODEVENTMASK, 0L);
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

void CodeEditor::setTextBytes(const char* text)
{
    // Collecting undo for the whole text would only be thrown away.
    SendScintilla(SCI_SETUNDOCOLLECTION, 0L);
    SendScintilla(SCI_SETTEXT, 0UL, text);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    forgetHistory();
    emit documentReplaced();
}

void CodeEditor::clearText()
{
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
    QsciScintilla::keyPressEvent(event);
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
