/*
 * Turns a red line of an output pane into a traceback shown in the debug panel, and a chosen
 * traceback line into a caret position in the editor. Context menu requests and the shortcut both
 * end in showFor, which looks the traceback up in the pane. The way back runs from the panel's
 * signal to jumpTo.
 */
#include "debugger/ErrorTracebacks.h"

#include "debugger/DebugPanel.h"
#include "debugger/TracebackView.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "shared/OutputPane.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTreeWidget>

namespace {
constexpr int kReasonMs = 6000;
} // namespace

// The form's output pane and the panel's traceback view must exist before this runs, since both
// are used here at once.
ErrorTracebacks::ErrorTracebacks(TFormMain* form, DebugPanel* panel) : QObject(form), m_form(form), m_panel(panel)
{
    createAction();
    watch(form->m_reOutput);
    connect(panel, &DebugPanel::tracebackLineChosen, this, &ErrorTracebacks::jumpTo);
}

void ErrorTracebacks::createAction()
{
    m_action = new QAction(QStringLiteral("Show Traceback"), this);
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    // Red lines are in both panes; the panel is the editor window's.
    m_action->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_action, &QAction::triggered, this, &ErrorTracebacks::showAsked);
    // Reads the key back from the action, so it must follow setShortcut.
    m_panel->traceback()->frames()->setToolTip(
        QStringLiteral("Traceback (%1)").arg(m_action->shortcut().toString(QKeySequence::NativeText)));
}

void ErrorTracebacks::watch(OutputPane* pane)
{
    // The captured pane is also the sender, so the connection ends with it and the pointer cannot
    // dangle.
    connect(pane, &OutputPane::tracebackRequested, this, [this, pane](int line) { showFor(pane, line); });
}

bool ErrorTracebacks::showAsked()
{
    // The red line at the caret of the pane that has the focus, else the
    // newest red line of the editor's pane.
    if (auto* pane = qobject_cast<OutputPane*>(QApplication::focusWidget())) {
        int line = 0;
        int index = 0;
        pane->getCursorPosition(&line, &index);
        if (showFor(pane, line))
            return true;
    }
    if (showFor(m_form->m_reOutput, m_form->m_reOutput->newestTracebackLine()))
        return true;
    m_form->statusBar()->showMessage(QStringLiteral("No red line has a traceback."), kReasonMs);
    return false;
}

bool ErrorTracebacks::showFor(OutputPane* pane, int line)
{
    const ScriptTraceback* traceback = pane->tracebackAt(line);
    if (!traceback)
        return false;
    // show() alone would leave a minimized window minimized.
    if (m_form->isMinimized())
        m_form->showNormal();
    m_form->show();
    m_form->raise();
    m_form->activateWindow();
    m_panel->showTraceback(*traceback, m_form->m_pErrorJump->isEditorText(traceback->origin));
    return true;
}

void ErrorTracebacks::jumpTo(int line)
{
    CodeEditor* code = m_form->m_reCode;
    // Lines count from 1 here and from 0 in the editor: with 5 lines, 5 becomes index 4 and 6 is
    // refused.
    if (line > code->lines()) {
        m_form->statusBar()->showMessage(
            QStringLiteral("The traceback names line %1, which the text here does not have.").arg(line), kReasonMs);
        return;
    }
    code->setCursorPosition(line - 1, 0);
    code->ensureLineVisible(line - 1);
    m_form->activateWindow();
    code->setFocus(Qt::OtherFocusReason);
    m_form->UpdateStatus();
}
