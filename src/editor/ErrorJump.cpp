/*
 * Links error lines printed in an output pane to the editor's text. Two paths meet here:
 * errorShown puts a marker in the margin when an error arrives, and a double click or Enter on a
 * pane's line goes through jumpFrom, which selects the line at fault or says in the status bar why
 * it can't. Both start from the origin of the error, since a line number means something only for
 * the text that was run. Error lines count from 1, Scintilla's from 0, so each path subtracts one.
 */
#include "editor/ErrorJump.h"

#include "editor/EditorMarks.h"
#include "editor/FormMain.h"
#include "screen/GameStart.h"
#include "shared/ErrorLines.h"
#include "shared/OutputPane.h"
#include "shared/Palette.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>

namespace {

using namespace EditorMarks;
constexpr int kReasonMs = 6000;

// The keypad's Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl or Alt
// the key is left to the pane.
bool isEnter(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & ~Qt::KeypadModifier);
}
} // namespace

// The form's m_reCode must exist by now, because the marker is defined on it at once.
ErrorJump::ErrorJump(TFormMain* form) : QObject(form), m_form(form) { createMarker(); }

void ErrorJump::createMarker()
{
    CodeEditor* code = m_form->m_reCode;
    code->markerDefine(QsciScintilla::LeftRectangle, kErrorMarker);
    code->setMarkerBackgroundColor(Palette::Red, kErrorMarker);
    code->setMarkerForegroundColor(Palette::Red, kErrorMarker);
    // The layout has no symbol margin, so the marker rides on the numbers.
    code->setMarginMarkerMask(kNumberMargin, code->marginMarkerMask(kNumberMargin) | (1 << kErrorMarker));
}

// The pane must already sit in its final window: the F6 action is added to whatever window()
// returns at this call.
void ErrorJump::watch(OutputPane* pane, QWidget* partner)
{
    auto* switchPane = new QAction(pane);
    switchPane->setShortcut(QKeySequence(Qt::Key_F6));
    connect(switchPane, &QAction::triggered, this, [pane, partner] {
        QWidget* to = pane->hasFocus() ? partner : static_cast<QWidget*>(pane);
        to->setFocus(Qt::ShortcutFocusReason);
    });
    pane->window()->addAction(switchPane);
    // After the click has ended, so that the release does not land in a
    // window that has just been brought forward.
    connect(pane, &QsciScintillaBase::SCN_DOUBLECLICK, this, [this, pane](int, int line, int) {
        QTimer::singleShot(0, this, [this, pane, line] { jumpFrom(pane, line); });
    });
    pane->installEventFilter(this);
}

bool ErrorJump::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent*>(event))) {
        // The cast holds because watch installs this filter on output panes alone.
        auto* pane = static_cast<OutputPane*>(watched);
        int line = 0;
        int index = 0;
        pane->getCursorPosition(&line, &index);
        if (ErrorLineOrigin(pane, line)) {
            jumpFrom(pane, line);
            // Enter on an error line is used up even when the jump is refused, as the reason has
            // then been shown.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Marks add up over several errors until clearMarker; a line number past the end of the text is
// passed over.
void ErrorJump::errorShown(QByteArrayView text, ScriptOrigin origin)
{
    if (origin != ScriptOrigin::EditorText)
        return;
    const std::optional<long> line = ErrorLineNumber(text);
    if (line && *line <= m_form->m_reCode->lines())
        m_form->m_reCode->markerAdd(int(*line - 1), kErrorMarker);
}

void ErrorJump::clearMarker() { m_form->m_reCode->markerDeleteAll(kErrorMarker); }

long ErrorJump::markedLine() const
{
    // The search takes a mask, not a number: marker 1 is bit 1, so 2 is sent. The result counts
    // from 0, and is -1 when no line is marked.
    return m_form->m_reCode->SendScintilla(QsciScintillaBase::SCI_MARKERNEXT, 0UL, long(1 << kErrorMarker));
}

QString ErrorJump::whyNotHere(ScriptOrigin origin) const
{
    switch (origin) {
    case ScriptOrigin::EditorText: return {};
    case ScriptOrigin::ConsoleLine: return QStringLiteral("The error is in a console line, not in the editor's text.");
    case ScriptOrigin::GameScript:
    case ScriptOrigin::GameEvent: break;
    case ScriptOrigin::None: return QStringLiteral("The error did not come from the editor's text.");
    }
    // The game's lines are the editor's only when it holds the saved file
    // that Game Start ran.
    const QString game = GameScriptFile();
    // canonicalFilePath is empty for a file that does not exist, so without the isEmpty test a
    // missing file would match a missing game script.
    const bool open = !game.isEmpty() && !m_form->m_bUntitled
        && QFileInfo(m_form->m_sFileName).canonicalFilePath() == game;
    if (!open)
        return QStringLiteral("The error is in main.lua, which is not open here.");
    if (m_form->m_reCode->isModified())
        return QStringLiteral("The error is in main.lua as saved; the text here has changed since.");
    return {};
}

// False without a message means the line is no error line; the other refusals tell their reason
// first.
bool ErrorJump::jumpFrom(OutputPane* pane, int line)
{
    const std::optional<ScriptOrigin> origin = ErrorLineOrigin(pane, line);
    if (!origin)
        return false;
    const std::optional<long> number = ErrorLineNumber(pane->lineBytes(line));
    if (!number) {
        tell(QStringLiteral("The error names no line."));
        return false;
    }
    if (const QString why = whyNotHere(*origin); !why.isEmpty()) {
        tell(why);
        return false;
    }
    if (*number > m_form->m_reCode->lines()) {
        tell(QStringLiteral("The error names line %1, which the text here does not have.").arg(*number));
        return false;
    }
    selectLine(*number - 1);
    return true;
}

void ErrorJump::selectLine(long line)
{
    CodeEditor* code = m_form->m_reCode;
    const long start = code->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long end = code->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
    // The caret at the line's start, the selection up to its line break.
    code->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(end), start);
    // The second position has priority: if the line is too long to fit, its start is what stays in
    // view.
    code->SendScintilla(QsciScintillaBase::SCI_SCROLLRANGE, static_cast<unsigned long>(end), start);
    m_form->StatusBar1->clearMessage();
    // Raising a minimized window does not restore it, so that comes first.
    if (m_form->isMinimized())
        m_form->showNormal();
    m_form->raise();
    m_form->activateWindow();
    code->setFocus(Qt::OtherFocusReason);
    m_form->UpdateStatus();
}

void ErrorJump::tell(const QString& reason) { m_form->StatusBar1->showMessage(reason, kReasonMs); }
