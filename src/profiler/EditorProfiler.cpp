#include "profiler/EditorProfiler.h"

#include "console/FormConsole.h"
#include "debugger/EditorDebugger.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "host/ScriptCall.h"
#include "host/ScriptOrigin.h"
#include "profiler/HeatMargin.h"
#include "profiler/ProfileRun.h"
#include "profiler/ProfileView.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"

#include <QAction>

namespace {

constexpr long kEditEvents = QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT;

} // namespace

EditorProfiler::EditorProfiler(TFormMain* form, ProfileView* view)
    : QObject(form), m_form(form), m_view(view), m_heat(new HeatMargin(form->m_reCode))
{
    createActions();
    connect(m_view, &ProfileView::lineChosen, this, &EditorProfiler::jumpToLine);
    connect(m_view, &ProfileView::closed, this, [this] { m_form->m_reCode->setFocus(Qt::OtherFocusReason); });
    // The heat is of the text as it was run.
    connect(form->m_reCode, &QsciScintillaBase::SCN_MODIFIED, this, [this](int, int type) {
        if (m_heat->heatShown() && (type & kEditEvents))
            clearHeat();
    });
}

void EditorProfiler::createActions()
{
    auto* profile = new QAction(QStringLiteral("Profile"), this);
    profile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F9));
    // In every window, as the window's other shortcuts.
    profile->setShortcutContext(Qt::ApplicationShortcut);
    connect(profile, &QAction::triggered, this, &EditorProfiler::profileEditorText);
    m_actions << profile;
}

void EditorProfiler::profileEditorText()
{
    if (ScriptCallRunning() || m_form->m_pDebugger->isPaused())
        return;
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

void EditorProfiler::showProfile(const ProfileReport& report)
{
    m_heat->showHeat(report);
    // The editor sends no change notifications (CodeEditor.h) but while
    // there is heat to take off at the first edit.
    if (m_heat->heatShown())
        watchEdits(true);
    m_view->showProfile(report);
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
