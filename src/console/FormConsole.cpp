/*
 * Runs Lua lines typed into a fixed-size window and shows what scripts send back. Enter is handled
 * in an event filter on the input line: the press only arms a flag, and the release echoes the
 * text and runs it. Output returns as WM_SCRIPT_OUTPUT events, which event() hands to
 * OnScriptOutput; errors branch off to OnScriptError. Apart from echoes, each output line is also
 * copied to the editor's pane while FormMain exists. The Lua state lives as long as the window
 * object, so hiding the console keeps its globals.
 */
#include "console/FormConsole.h"

#include "debugger/DebugHook.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptOutput.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "shared/ErrorBox.h"
#include "shared/ErrorLines.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"
#include "shared/Palette.h"
#include "shared/TopmostLevel.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 500;
constexpr int kInputHeight = 21;

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

// A kind without a case of its own shows green.
OutputPane::LineStyle styleOfKind(int kind)
{
    switch (kind) {
    case OUTPUT_ECHO: return OutputPane::Black;
    case OUTPUT_PRINT: return OutputPane::Blue;
    case OUTPUT_ERROR: return OutputPane::Red;
    default: return OutputPane::Green;
    }
}
} // namespace

TFormConsole::TFormConsole(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Console"));
    setFixedSize(kClientWidth, kClientHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createInput();
    createTranscript();
    layout->addWidget(m_edInput);
    // The stretch of 1 gives the transcript all the height the input leaves: 500 - 21 = 479
    // pixels.
    layout->addWidget(Panel1, 1);

    m_pLua = NewScriptState();
    // Set only once both panes exist, because handling a message dereferences m_reOutput.
    g_hOutputWnd = this;
    m_reOutput->clearPane();
    m_edInput->clear();
}

TFormConsole::~TFormConsole()
{
    // Finalisers that run while a Lua state closes may still print, so g_hOutputWnd is cleared
    // only afterwards. The panes outlive this body, since QWidget deletes its children later.
    CloseScriptState(m_pLua);
    m_pLua = nullptr;
    g_hOutputWnd = nullptr;
}

void TFormConsole::createInput()
{
    m_edInput = new QLineEdit(this);
    m_edInput->setObjectName(QStringLiteral("m_edInput"));
    m_edInput->setAccessibleName(QStringLiteral("Lua line"));
    m_edInput->setFrame(false);
    m_edInput->setFixedHeight(kInputHeight);
    QFont font(Faces::Korean);
    font.setPixelSize(Faces::InputPixels);
    m_edInput->setFont(font);
    // Sends the line's key and focus events through eventFilter before the line sees them.
    m_edInput->installEventFilter(this);
}

void TFormConsole::createTranscript()
{
    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(2, 2, 2, 2);
    m_reOutput = new OutputPane(Panel1);
    m_reOutput->setObjectName(QStringLiteral("m_reOutput"));
    m_reOutput->setAccessibleName(QStringLiteral("Console transcript"));
    m_reOutput->setFocusPolicy(Qt::ClickFocus);
    inner->addWidget(m_reOutput);
}

bool TFormConsole::event(QEvent* event)
{
    if (event->type() == WM_SCRIPT_OUTPUT) {
        OnScriptOutput(*static_cast<ScriptOutputEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

// A null text counts as an empty one, so it still adds a line.
void TFormConsole::OnScriptOutput(const ScriptOutputEvent& message)
{
    // The text up to its terminating NUL; each pane copies it before the
    // send returns.
    const QByteArrayView text(message.text() ? message.text() : "");
    if (message.kind() == OUTPUT_ERROR) {
        OnScriptError(text);
        return;
    }
    const OutputPane::LineStyle style = styleOfKind(message.kind());
    m_reOutput->appendLine(text, style);
    // Echoes stay in the console; the editor's pane gets only what the script produced.
    if (message.kind() != OUTPUT_ECHO && FormMain)
        FormMain->m_reOutput->appendLine(text, style);
}

// The origin is read once, so both panes and the error jump get the same one.
void TFormConsole::OnScriptError(QByteArrayView text)
{
    // The same red line as any other, with its origin kept beside it.
    const ScriptOrigin origin = CurrentScriptOrigin();
    AppendErrorLine(m_reOutput, text, origin);
    if (!FormMain)
        return;
    AppendErrorLine(FormMain->m_reOutput, text, origin);
    FormMain->m_pErrorJump->errorShown(text, origin);
}

bool TFormConsole::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edInput) {
        if (event->type() == QEvent::KeyPress)
            return m_edInputKeyPress(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::KeyRelease)
            m_edInputKeyUp(static_cast<QKeyEvent*>(event));
        // The release of a stroke begun here may then go to another window.
        if (event->type() == QEvent::FocusOut)
            m_bEnterPressed = false;
    }
    // An Enter release is acted on above but not swallowed, so the line still receives it.
    return QWidget::eventFilter(watched, event);
}

bool TFormConsole::m_edInputKeyPress(QKeyEvent* key)
{
    // The carriage return never reaches the line.
    if (isEnter(key)) {
        m_bEnterPressed = true;
        return true;
    }
    // The line would type the letter of Alt+F; such keys belong to the
    // shortcuts and type nothing. Ctrl alone the line refuses itself.
    if (key->modifiers() & (Qt::AltModifier | Qt::MetaModifier) && !key->text().isEmpty() && key->text().at(0).isPrint()) {
        // Returning true keeps the key from the line, while ignoring it lets Qt offer it to the
        // parent widget.
        key->ignore();
        return true;
    }
    return false;
}

void TFormConsole::m_edInputKeyUp(QKeyEvent* key)
{
    // The order matters: the flag is taken only by a real Enter release. Another key's release or
    // an auto-repeat one leaves it set, so holding Enter down runs the line once, when it is let
    // go.
    if (!isEnter(key) || key->isAutoRepeat() || !std::exchange(m_bEnterPressed, false))
        return;
    const QByteArray line = m_edInput->text().toUtf8();
    if (!line.isEmpty()) {
        const BoxOwnerScope owner(this);
        SendScriptOutput(OUTPUT_ECHO, line.constData());
        // Must live until the run ends, since OnScriptError asks for the current origin while the
        // line is running.
        const ScriptOriginScope origin(ScriptOrigin::ConsoleLine);
        // While a call is paused, the line runs in its selected frame.
        CallOutcome outcome = CallOutcome::Ok;
        if (!RunInPausedFrame(m_pLua, line.constData(), static_cast<size_t>(line.size()), &outcome))
            outcome = RunChunk(m_pLua, line.constData(), static_cast<size_t>(line.size()));
        // An aborted line keeps its text, so it can be edited or run again; after the other
        // outcomes, a failed run included, the input is cleared.
        if (outcome == CallOutcome::Aborted)
            return;
    }
    m_edInput->clear();
}

void TFormConsole::closeEvent(QCloseEvent* event)
{
    // The close box only hides the console.
    hide();
    event->ignore();
}

void TFormConsole::FollowScreenLevel(bool topmost) { SetStaysOnTop(this, topmost); }

// Each show centres the window again, so a position the user dragged it to is not kept. With an
// available area of 1920 x 1040 at (0, 0), the centres are (959, 519) and (399, 249), so it moves
// to (560, 270). A show that comes from the window system stops after that and changes neither
// level nor focus.
void TFormConsole::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred like the game's window, the console would open behind it.
    FollowScreenLevel(FormScreen && FormScreen->isVisible() && FormScreen->IsTopmost());
    // Once mapped: shown from the editor, it would stay behind the editor.
    QMetaObject::invokeMethod(this, &TFormConsole::bringToFront, Qt::QueuedConnection);
}

void TFormConsole::bringToFront()
{
    // The call was queued, so the console may have been hidden again before it runs.
    if (!isVisible())
        return;
    raise();
    activateWindow();
}
