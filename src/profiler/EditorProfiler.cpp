#include "profiler/EditorProfiler.h"

#include "console/FormConsole.h"
#include "debugger/EditorDebugger.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "profiler/GameProfiler.h"
#include "profiler/HeatMargin.h"
#include "profiler/ProfileRun.h"
#include "profiler/ProfileView.h"
#include "profiler/ScriptSampler.h"
#include "screen/FormScreen.h"
#include "screen/GameStart.h"
#include "screen/ScreenTimer.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"

#include <QAction>
#include <QStatusBar>

#include <utility>

namespace {

constexpr long kEditEvents = QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT;

const char* const kProfilingGameNote = "Profiling the game's events: press Ctrl+F9 again to stop and see the profile.";

} // namespace

EditorProfiler::EditorProfiler(TFormMain* form, ProfileView* view)
    : QObject(form)
    , m_form(form)
    , m_view(view)
    , m_heat(new HeatMargin(form->m_reCode))
    , m_game(std::make_unique<GameProfiler>(QByteArray(kProfiledChunkName)))
{
    createActions();
    connect(m_view, &ProfileView::lineChosen, this, &EditorProfiler::jumpToLine);
    connect(m_heat, &HeatMargin::caretLineShare, this, [this](const QString& text) { m_form->statusBar()->showMessage(text); });
    connect(m_view, &ProfileView::closed, this, [this] { m_form->m_reCode->setFocus(Qt::OtherFocusReason); });
    // A debugger's pause is the user's time, not the script's.
    connect(form->m_pDebugger, &EditorDebugger::pauseStarted, this, [this] { m_pausedSampler = ScriptSampler::Pause(); });
    connect(form->m_pDebugger, &EditorDebugger::pauseEnded, this, [this] {
        if (std::exchange(m_pausedSampler, false))
            ScriptSampler::Resume(FormConsole ? FormConsole->m_pLua : nullptr);
    });
    // The heat is of the text as it was run.
    connect(form->m_reCode, &QsciScintillaBase::SCN_MODIFIED, this, [this](int, int type) {
        if (m_heat->heatShown() && (type & kEditEvents))
            clearHeat();
    });
}

EditorProfiler::~EditorProfiler() = default;

void EditorProfiler::createActions()
{
    auto* profile = new QAction(QStringLiteral("Profile"), this);
    profile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F9));
    // In every window, as the window's other shortcuts.
    profile->setShortcutContext(Qt::ApplicationShortcut);
    connect(profile, &QAction::triggered, this, &EditorProfiler::profileEditorText);
    m_actions << profile;
}

bool EditorProfiler::GameRuns()
{
    // A screen window shown by hand, for drawing from RUN, is no game.
    return FormScreen && (FormScreen->Timer1->enabled() || (FormScreen->isVisible() && !GameScriptFile().isEmpty()));
}

bool EditorProfiler::profilingGame() const { return m_game->running(); }

void EditorProfiler::profileEditorText()
{
    if (ScriptCallRunning() || m_form->m_pDebugger->isPaused())
        return;
    if (m_game->running()) {
        stopGameProfile();
        return;
    }
    if (GameRuns()) {
        startGameProfile();
        return;
    }
    CodeEditor* code = m_form->m_reCode;
    const long length = code->textLength();
    if (length == 0)
        return;
    // A copy, since the running script may not see the editor change under it.
    const QByteArray text(code->textBytes(), length);
    clearProfile();
    const BoxOwnerScope owner(m_form);
    m_form->m_pErrorJump->clearMarker();
    const ScriptOriginScope origin(ScriptOrigin::EditorText);
    const ProfileReport report = ProfileChunk(FormConsole->m_pLua, text.constData(), static_cast<size_t>(text.size()));
    showProfile(report);
}

void EditorProfiler::startGameProfile()
{
    clearProfile();
    m_game->start(FormScreen);
    m_form->StatusBar1->showMessage(QString::fromUtf8(kProfilingGameNote));
}

void EditorProfiler::stopGameProfile()
{
    const GameProfile profile = m_game->stop();
    if (m_form->StatusBar1->currentMessage() == QString::fromUtf8(kProfilingGameNote))
        m_form->StatusBar1->clearMessage();
    showGameProfile(profile);
    // The profile is in this window, wherever the key was pressed.
    m_form->raise();
    m_form->activateWindow();
}

void EditorProfiler::showProfile(const ProfileReport& report)
{
    showHeat(report);
    m_view->showProfile(report);
}

void EditorProfiler::showGameProfile(const GameProfile& profile)
{
    clearProfile();
    // The game's lines are the editor's only when it holds the saved
    // main.lua, as for an error's line.
    if (m_form->m_pErrorJump->isEditorText(ScriptOrigin::GameEvent))
        showHeat(profile.report);
    m_view->showGameProfile(profile);
}

void EditorProfiler::showHeat(const ProfileReport& report)
{
    m_heat->showHeat(report);
    // The editor sends no change notifications (CodeEditor.h) but while
    // there is heat to take off at the first edit.
    if (m_heat->heatShown())
        watchEdits(true);
}

void EditorProfiler::clearHeat()
{
    m_heat->clearHeat();
    watchEdits(false);
}

void EditorProfiler::watchEdits(bool watch)
{
    CodeEditor* code = m_form->m_reCode;
    const long mask = code->SendScintilla(QsciScintillaBase::SCI_GETMODEVENTMASK);
    code->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, watch ? mask | kEditEvents : mask & ~kEditEvents);
}

void EditorProfiler::clearProfile()
{
    clearHeat();
    m_view->closeView();
}

void EditorProfiler::jumpToLine(int line)
{
    CodeEditor* code = m_form->m_reCode;
    code->setCursorPosition(line - 1, 0);
    code->ensureLineVisible(line - 1);
    m_form->activateWindow();
    code->setFocus(Qt::OtherFocusReason);
}
