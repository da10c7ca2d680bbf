/*
 * Ties breakpoints, steps and pauses of the script debugger to the editor window. Breakpoints live
 * as markers in the editor, their rules in m_rules by marker handle; followMarkers hands both to
 * the hook after a change. At a pause the hook calls paused, which runs a nested event loop until
 * goOn stores the user's choice and ends it. Meanwhile this object filters the application's
 * events and holds some back for delivery afterwards. Editor lines count from 0, those of the hook
 * and the rules from 1.
 */
#include "debugger/EditorDebugger.h"

#include "console/FormConsole.h"
#include "debugger/BreakpointEditor.h"
#include "debugger/CodeLines.h"
#include "debugger/DebugPanel.h"
#include "debugger/ErrorTracebacks.h"
#include "editor/EditorMarks.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "host/ScriptCall.h"
#include "screen/FormScreen.h"
#include "shared/Forms.h"
#include "shared/Palette.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QStatusBar>
#include <QWindow>

namespace {

using namespace EditorMarks;

// The event filter meets QWindow objects, not forms, so the forms' native windows are compared. A
// form may be null or have no native window yet.
bool isProgramWindow(const QWindow* window)
{
    for (const QWidget* form : {static_cast<QWidget*>(FormMain), static_cast<QWidget*>(FormConsole),
                                static_cast<QWidget*>(FormScreen)}) {
        if (form && form->windowHandle() == window)
            return true;
    }
    return false;
}

bool isScreenMouse(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

} // namespace

// The order counts: createActions makes the shortcuts gathered so far work in every window, and
// createPanel adds the panel's afterwards, which keep their window scope. The handler is set last,
// since a pause needs the markers and the panel.
EditorDebugger::EditorDebugger(TFormMain* form) : QObject(form), m_form(form)
{
    createMarkers();
    createActions();
    createPanel();
    SetPauseHandler(this);
}

// The hook holds a bare pointer, which must not outlive this object.
EditorDebugger::~EditorDebugger() { SetPauseHandler(nullptr); }

void EditorDebugger::createMarkers()
{
    CodeEditor* code = m_form->m_reCode;
    code->markerDefine(QsciScintilla::Circle, kBreakpointMarker);
    code->setMarkerBackgroundColor(Palette::Red, kBreakpointMarker);
    code->setMarkerForegroundColor(Palette::Red, kBreakpointMarker);
    code->markerDefine(QsciScintilla::RightArrow, kPausedArrowMarker);
    code->setMarkerBackgroundColor(Palette::Yellow, kPausedArrowMarker);
    code->setMarkerForegroundColor(Palette::Black, kPausedArrowMarker);
    code->markerDefine(QsciScintilla::Background, kPausedLineMarker);
    code->setMarkerBackgroundColor(Palette::Yellow, kPausedLineMarker);
    // As the error marker, the dots ride on the numbers; the line's own
    // background shows only for a marker that no margin draws.
    code->setMarginMarkerMask(kNumberMargin, code->marginMarkerMask(kNumberMargin) | (1 << kBreakpointMarker)
                                                 | (1 << kPausedArrowMarker));
    code->setMarginMarkerMask(kSymbolMargin, code->marginMarkerMask(kSymbolMargin) & ~(1 << kPausedLineMarker));
    code->setMarginSensitivity(kNumberMargin, true);
    connect(code, &QsciScintilla::marginClicked, this,
            [this](int, int line, Qt::KeyboardModifiers) { toggleBreakpoint(line); });
    connect(code, &QsciScintilla::marginRightClicked, this,
            [this](int, int line, Qt::KeyboardModifiers) { editBreakpoint(line); });
    connect(code, &QsciScintilla::modificationChanged, this, [] { ForgetEditorTextOrigins(); });
    connect(code, &CodeEditor::documentReplaced, this, &EditorDebugger::clearBreakpoints);
}

void EditorDebugger::createActions()
{
    auto* toggle = new QAction(QStringLiteral("Toggle Breakpoint"), this);
    toggle->setShortcut(QKeySequence(Qt::Key_F5));
    connect(toggle, &QAction::triggered, this, [this] {
        int line = 0;
        int index = 0;
        m_form->m_reCode->getCursorPosition(&line, &index);
        toggleBreakpoint(line);
    });
    m_actions << toggle;
    auto* edit = new QAction(QStringLiteral("Edit Breakpoint"), this);
    edit->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    connect(edit, &QAction::triggered, this, [this] {
        int line = 0;
        int index = 0;
        m_form->m_reCode->getCursorPosition(&line, &index);
        editBreakpoint(line);
    });
    m_actions << edit;
    // Off at start; the status bar says which it is.
    auto* onError = new QAction(QStringLiteral("Break on Error"), this);
    onError->setCheckable(true);
    onError->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F9));
    connect(onError, &QAction::toggled, this, [this](bool on) {
        SetBreakOnError(on);
        m_form->statusBar()->showMessage(on ? QStringLiteral("Break on error is on.")
                                            : QStringLiteral("Break on error is off."));
    });
    m_actions << onError;
    const struct {
        const char* name;
        QKeySequence key;
        void (EditorDebugger::*go)();
    } steps[] = {
        {"Step Into", QKeySequence(Qt::Key_F7), &EditorDebugger::stepInto},
        {"Step Over", QKeySequence(Qt::Key_F8), &EditorDebugger::stepOver},
        {"Step Out", QKeySequence(Qt::SHIFT | Qt::Key_F8), &EditorDebugger::stepOut},
        {"Run to Caret", QKeySequence(Qt::Key_F4), &EditorDebugger::runToCaret},
    };
    for (const auto& step : steps) {
        auto* action = new QAction(QString::fromLatin1(step.name), this);
        action->setShortcut(step.key);
        connect(action, &QAction::triggered, this, step.go);
        m_actions << action;
    }
    // In every window, as the window's other shortcuts.
    for (QAction* action : m_actions)
        action->setShortcutContext(Qt::ApplicationShortcut);
}

void EditorDebugger::createPanel()
{
    // Below the find bar, hidden until the first pause.
    QWidget* client = m_form->centralWidget();
    m_panel = new DebugPanel(client);
    client->layout()->addWidget(m_panel);
    connect(m_panel, &DebugPanel::frameLineChosen, this, [this](int line) { showLine(line - 1); });
    connect(m_panel, &DebugPanel::frameSelected, this, [](int level) { SelectPausedFrame(level); });
    m_tracebacks = new ErrorTracebacks(m_form, m_panel);
    // The views' keys are the editor window's; the red lines' is everywhere.
    m_actions << m_panel->viewActions() << m_tracebacks->action();
}

void EditorDebugger::showLine(int line)
{
    CodeEditor* code = m_form->m_reCode;
    code->setCursorPosition(line, 0);
    code->ensureLineVisible(line);
    m_form->UpdateStatus();
}

void EditorDebugger::pausedCallEnded() { m_panel->pausedCallEnded(); }

void EditorDebugger::pausedFrameChanged() { m_panel->refresh(); }

int EditorDebugger::toggleBreakpoint(int line)
{
    CodeEditor* code = m_form->m_reCode;
    if (line < 0 || line >= code->lines())
        return -1;
    const int at = (code->markersAtLine(line) & (1 << kBreakpointMarker)) ? line : codeLineFor(line);
    if (code->markersAtLine(at) & (1 << kBreakpointMarker)) {
        // Rules go before the dot: once a marker is deleted its handle has no line, and handleAt
        // could not find it.
        for (int handle = handleAt(at); handle >= 0; handle = handleAt(at))
            m_rules.remove(handle);
        code->markerDelete(at, kBreakpointMarker);
        followMarkers();
        return -1;
    }
    // The key is the marker's handle, which stays the same as edits move the line. Even a dot
    // without conditions gets an entry, so that handleAt finds it.
    m_rules.insert(code->markerAdd(at, kBreakpointMarker), {});
    followMarkers();
    return at;
}

int EditorDebugger::codeLineFor(int line) const
{
    CodeEditor* code = m_form->m_reCode;
    const std::vector<int> lines = CodeLinesOf(code->textBytes(), static_cast<std::size_t>(code->textLength()));
    // A text that does not compile keeps the line as it is.
    if (lines.empty())
        return line;
    const int next = CodeLineFrom(lines, line + 1);
    return next > 0 ? next - 1 : line;
}

QList<int> EditorDebugger::breakpointLines() const
{
    QList<int> lines;
    CodeEditor* code = m_form->m_reCode;
    for (int line = code->markerFindNext(0, 1 << kBreakpointMarker); line >= 0;
         line = code->markerFindNext(line + 1, 1 << kBreakpointMarker))
        lines << line;
    return lines;
}

void EditorDebugger::clearBreakpoints()
{
    m_form->m_reCode->markerDeleteAll(kBreakpointMarker);
    m_rules.clear();
    followMarkers();
}

// Markers move with the text, so each handle is asked for its present line; no line is kept beside
// the rules. -1 means that no rule's marker stands there.
int EditorDebugger::handleAt(int line) const
{
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it) {
        if (m_form->m_reCode->markerLine(it.key()) == line)
            return it.key();
    }
    return -1;
}

BreakpointRule EditorDebugger::breakpointRule(int line) const
{
    // With no breakpoint there, looking up -1 gives a default rule. The line is filled in now, as
    // the stored one may be older than the last edit.
    BreakpointRule rule = m_rules.value(handleAt(line));
    rule.line = line + 1;
    return rule;
}

void EditorDebugger::setBreakpointRule(int line, BreakpointRule rule)
{
    // toggleBreakpoint returns where the dot really went, perhaps below the line asked for, and
    // the rule must go there.
    if (!(m_form->m_reCode->markersAtLine(line) & (1 << kBreakpointMarker)))
        line = toggleBreakpoint(line);
    const int handle = handleAt(line);
    if (handle < 0)
        return;
    m_rules[handle] = rule;
    followMarkers();
}

void EditorDebugger::editBreakpoint(int line)
{
    if (line < 0 || line >= m_form->m_reCode->lines())
        return;
    // A new dot waits for the rule: a running game must not stop at it
    // while the rule is being written.
    const bool had = m_form->m_reCode->markersAtLine(line) & (1 << kBreakpointMarker);
    // The code line is found before the editor opens, so the rule shows the line it will really
    // hold. Cancelling sets no dot.
    const int at = had ? line : codeLineFor(line);
    BreakpointRule rule = had ? breakpointRule(at) : BreakpointRule{};
    rule.line = at + 1;
    BreakpointEditor editor(rule, m_form);
    if (editor.exec() == QDialog::Accepted)
        setBreakpointRule(at, editor.rule());
}

void EditorDebugger::followMarkers()
{
    std::vector<int> lines;
    for (int line : breakpointLines())
        lines.push_back(line + 1);
    std::vector<BreakpointRule> rules;
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it) {
        BreakpointRule rule = it.value();
        rule.line = m_form->m_reCode->markerLine(it.key()) + 1;
        // A marker that is gone gives line -1, so 0 here, and is left out; so are plain rules.
        if (rule.line > 0 && !rule.plain())
            rules.push_back(rule);
    }
    SetBreakpointRules(std::move(rules));
    SetBreakpointLines(FormConsole ? FormConsole->m_pLua : nullptr, std::move(lines));
}

bool EditorDebugger::runsEditorText(ScriptOrigin origin) { return m_form->m_pErrorJump->isEditorText(origin); }

// Called by the hook in the middle of a script call, which stays on the stack until this returns;
// the nested loop keeps the windows working meanwhile. frames is lent for the pause, so the panel
// must let go of it before the return.
ResumeAction EditorDebugger::paused(int line, const QByteArray& reason, FrameInspector& frames)
{
    const ScriptPauseScope pause;
    QEventLoop loop;
    m_loop = &loop;
    m_going = false;
    // The answer if the loop ends without goOn, as when the application quits.
    m_resume = {};
    // Down first, so that the editor raised next comes above it.
    if (FormScreen)
        FormScreen->StepDown(true);
    showPausedLine(line - 1, reason);
    m_panel->showPause(&frames);
    QCoreApplication::instance()->installEventFilter(this);
    emit pauseStarted(line - 1);
    loop.exec();
    QCoreApplication::instance()->removeEventFilter(this);
    // loop is a local, so no later action may reach it.
    m_loop = nullptr;
    m_panel->pauseEnded();
    hidePausedLine();
    if (FormScreen)
        FormScreen->StepDown(false);
    deliverAfterPause();
    // The text may have been edited meanwhile, moving the dots.
    followMarkers();
    emit pauseEnded();
    return m_resume;
}

// Outside a pause it does nothing, so the step shortcuts have no effect then. quit only asks the
// loop to end; paused then returns m_resume, which must be set by now.
void EditorDebugger::goOn(ResumeAction action)
{
    if (!isPaused())
        return;
    m_going = true;
    m_resume = action;
    m_loop->quit();
}

void EditorDebugger::continueCall() { goOn({ResumeKind::Continue}); }
void EditorDebugger::stopCall() { goOn({ResumeKind::Stop}); }
void EditorDebugger::stepInto() { goOn({ResumeKind::StepInto}); }
void EditorDebugger::stepOver() { goOn({ResumeKind::StepOver}); }
void EditorDebugger::stepOut() { goOn({ResumeKind::StepOut}); }

void EditorDebugger::runToCaret()
{
    CodeEditor* code = m_form->m_reCode;
    int line = 0;
    int index = 0;
    code->getCursorPosition(&line, &index);
    const std::vector<int> lines = CodeLinesOf(code->textBytes(), static_cast<std::size_t>(code->textLength()));
    const int target = CodeLineFrom(lines, line + 1);
    goOn({ResumeKind::RunTo, target > 0 ? target : line + 1});
}

void EditorDebugger::showPausedLine(int line, const QByteArray& reason)
{
    m_pausedLine = line;
    CodeEditor* code = m_form->m_reCode;
    code->markerAdd(line, kPausedArrowMarker);
    code->markerAdd(line, kPausedLineMarker);
    m_form->show();
    m_form->raise();
    m_form->activateWindow();
    showLine(line);
    // The number goes in before the reason, since arg also looks at text already put in: a percent
    // sign with a digit in the reason could otherwise be taken for a place.
    m_form->statusBar()->showMessage(reason.isEmpty()
                                         ? QStringLiteral("Paused at line %1.").arg(line + 1)
                                         : QStringLiteral("Paused at line %1. %2").arg(line + 1).arg(QString::fromUtf8(reason)));
}

// Edits during the pause may have moved the markers, so all of their kind go, not just those on
// m_pausedLine.
void EditorDebugger::hidePausedLine()
{
    CodeEditor* code = m_form->m_reCode;
    code->markerDeleteAll(kPausedArrowMarker);
    code->markerDeleteAll(kPausedLineMarker);
    m_form->statusBar()->clearMessage();
    m_pausedLine = -1;
}

// Kept while paused: the screen's mouse input and the close requests, which
// reach their windows from the message loop once the call goes on.
void EditorDebugger::deliverAfterPause()
{
    for (HeldEvent& held : m_screenInput) {
        QObject* receiver = held.receiver;
        // From here the event is deleted by hand: at once if its window was destroyed during the
        // pause, else after it is sent.
        QEvent* event = held.event.release();
        if (!receiver) {
            delete event;
            continue;
        }
        // Queued, so that it runs from the message loop and not inside the paused call. Calls
        // queued to one window keep their order, so a press still comes before its release.
        QMetaObject::invokeMethod(
            receiver,
            [receiver, event] {
                QCoreApplication::sendEvent(receiver, event);
                delete event;
            },
            Qt::QueuedConnection);
    }
    m_screenInput.clear();
    for (const QPointer<QWindow>& window : std::exchange(m_closeRequests, {})) {
        if (window)
            QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
    }
}

// Sees the events of the whole application during a pause. True swallows an event and false lets
// it through, so the editor and the panel stay usable while the screen's mouse input waits.
bool EditorDebugger::eventFilter(QObject* watched, QEvent* event)
{
    if (!isPaused())
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        stopCall();
        return true;
    }
    // Closing a form now would take it down while the script call is still on the stack below.
    if (type == QEvent::Close && event->spontaneous()) {
        // The program's windows only: a dialog opened meanwhile (the rule
        // editor) closes itself the same way, and must.
        if (auto* window = qobject_cast<QWindow*>(watched); window && isProgramWindow(window)) {
            // Repeated requests to close one window are kept as one.
            if (!m_closeRequests.contains(window))
                m_closeRequests.append(window);
            return true;
        }
    }
    if (FormScreen && watched == FormScreen->windowHandle() && isScreenMouse(type)) {
        // The event belongs to its sender and is gone after this call, so a copy is kept.
        m_screenInput.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }
    return false;
}
