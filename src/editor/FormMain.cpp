/*
 * Builds the editor's main window and answers its menu, toolbar and close events. The constructor
 * makes the parts in a fixed order, since later ones take pointers to earlier ones, and ends with
 * NewScript for an empty document. RUN hands a copy of the editor's text to the Lua state held by
 * FormConsole, and Reset replaces that state. A call paused in the debugger blocks the reset and
 * turns RUN into a continue. UpdateStatus derives the title, the save colour and the caret label
 * from the document. Closing the window asks about unsaved text, while Exit leaves without a
 * question.
 */
#include "editor/FormMain.h"

#include "console/FormConsole.h"
#include "debugger/DebugPanel.h"
#include "debugger/EditorDebugger.h"
#include "editor/Completion.h"
#include "editor/ErrorJump.h"
#include "editor/FindBar.h"
#include "editor/OutputDivider.h"
#include "editor/RecoveryFile.h"
#include "editor/ScriptFileDialog.h"
#include "profiler/EditorProfiler.h"
#include "profiler/ProfileView.h"
#include "host/ScriptOrigin.h"
#include "host/ScriptState.h"
#include "screen/GameStart.h"
#include "shared/ErrorBox.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"
#include "shared/Palette.h"
#include "shared/WindowTitle.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A change to one strip's height is paid for by the code pane, because createPanes gives the code
// what the other strips leave of kClientHeight.
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 620;
constexpr int kToolbarHeight = 41;
constexpr int kStatusPanelHeight = 24;
constexpr int kDividerHeight = 23;
constexpr int kOutputHeight = 78;
constexpr int kStatusBarHeight = 19;
constexpr int kButtonTop = 6;
constexpr int kButtonHeight = 25;
constexpr int kButtonPixels = 11;
constexpr int kLabelTop = 6;
constexpr int kAlertLeft = 8;
constexpr int kLineColLeft = 74;
constexpr int kLineColWidth = 400;
constexpr int kOutputLabelLeft = 8;
constexpr int kOutputLabelTop = 5;
const QString kStatusBarName = QStringLiteral("Status bar");

// The button field and the click method are pointers to members, so that one loop in createToolbar
// can create, store and connect the whole row of buttons.
struct ButtonPlace {
    QToolButton* TFormMain::*button;
    const char* caption;
    int left;
    int width;
    void (TFormMain::*click)();
};

// The places are absolute, with no layout behind them: a left edge is the previous left plus its
// width plus 6, as in 8 + 50 + 6 = 64. Make EXE breaks the rule, starting at 208 while RUN ends at
// 170. A changed width means moving the buttons to its right by hand.
const ButtonPlace kButtons[] = {
    {&TFormMain::SpeedButton1, "Open", 8, 50, &TFormMain::SpeedButton1Click},
    {&TFormMain::SpeedButton2, "Save", 64, 50, &TFormMain::SpeedButton2Click},
    {&TFormMain::SpeedButton3, "RUN", 120, 50, &TFormMain::SpeedButton3Click},
    {&TFormMain::SpeedButton4, "Make EXE", 208, 65, &TFormMain::SpeedButton4Click},
    {&TFormMain::SpeedButton5, "Console", 279, 65, &TFormMain::SpeedButton5Click},
    {&TFormMain::SpeedButton6, "Reset", 350, 65, &TFormMain::SpeedButton6Click},
    {&TFormMain::SpeedButton7, "Game Start", 421, 130, &TFormMain::SpeedButton7Click},
};

// The size is in pixels, not points, because the strips that hold this text have fixed pixel
// heights.
QFont paneFont(bool bold)
{
    QFont font(Faces::Korean);
    font.setPixelSize(Faces::PanePixels);
    font.setBold(bold);
    return font;
}

// Returns early when the colour is already set: UpdateStatus comes here on each key release, and a
// new palette would make the widget restyle and repaint for nothing.
void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    if (palette.color(role) == colour)
        return;
    palette.setColor(role, colour);
    widget->setPalette(palette);
}
} // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent)
{
    // The order matters: createWindow reads the menu bar's height, the strips stack in the central
    // layout in the order they are added, and the find bar and ErrorJump are given the panes that
    // createPanes makes.
    createMenus();
    createWindow();
    createToolbar();
    createStatusPanel();
    createPanes();
    createFindBar();
    new Completion(m_reCode);
    m_pErrorJump = new ErrorJump(this);
    m_pErrorJump->watch(m_reOutput, m_reCode);
    m_pDebugger = new EditorDebugger(this);
    addActions(m_pDebugger->windowActions());
    // The profile is one of the debug panel's views.
    m_pProfileView = new ProfileView(centralWidget());
    // The debugger has to exist by now, since its panel takes the view. The action that comes back
    // is added to the window so that its shortcut works there.
    addAction(m_pDebugger->panel()->addView(m_pProfileView, m_pProfileView->m_tblFunctions, QStringLiteral("Profile"),
                                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)));
    m_pProfiler = new EditorProfiler(this, m_pProfileView);
    addActions(m_pProfiler->windowActions());
    createStatusBar();
    createDialogs();
    m_sFileName.clear();
    // Read after createWindow has set the title and before NewScript, which puts this base back as
    // the title of an untitled document.
    m_sBaseCaption = windowTitle();
    NewScript();
}

TFormMain::~TFormMain() = default;

void TFormMain::createWindow()
{
    setWindowTitle(QStringLiteral("Orvane 2007 (LUA v5.12)"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);
    // The client area lies below the menu bar.
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    // Needs the size set above, because rect() supplies the half to subtract. On a screen area
    // 1920 wide starting at 0, x becomes 959 - 399 = 560, which leaves 560 on both sides. With no
    // screen the window system picks the place.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormMain::createMenus()
{
    MainMenu1 = menuBar();
    createFileMenu();
    Edit1 = MainMenu1->addMenu(QStringLiteral("Edit"));
    Search1 = MainMenu1->addMenu(QStringLiteral("Search"));
    VIEW1 = MainMenu1->addMenu(QStringLiteral("View"));
    SaveLayout1 = VIEW1->addAction(QStringLiteral("Save Layout"));
    // A menu's entry in the bar is its menuAction, so hiding that removes the menu from view while
    // the objects stay.
    for (QMenu* hidden : {Edit1, Search1, VIEW1})
        hidden->menuAction()->setVisible(false);
    createRunMenu();
}

void TFormMain::createFileMenu()
{
    FILE1 = MainMenu1->addMenu(QStringLiteral("&File"));
    New1 = FILE1->addAction(QStringLiteral("&New"), this, &TFormMain::New1Click);
    New1->setShortcut(Qt::CTRL | Qt::Key_N);
    N1 = FILE1->addSeparator();
    Open1 = FILE1->addAction(QStringLiteral("&Open"), this, &TFormMain::Open1Click);
    Open1->setShortcut(Qt::CTRL | Qt::Key_O);
    Save1 = FILE1->addAction(QStringLiteral("&Save"), this, &TFormMain::Save1Click);
    Save1->setShortcut(Qt::CTRL | Qt::Key_S);
    N2 = FILE1->addSeparator();
    // In spite of its name, MakeEXE1 is the Save As entry. The entry captioned Make EXE is Run2,
    // which is hidden and has no slot.
    MakeEXE1 = FILE1->addAction(QStringLiteral("Save &As..."), this, &TFormMain::MakeEXE1Click);
    MakeEXE1->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_S);
    N3 = FILE1->addSeparator();
    Exit2 = FILE1->addAction(QStringLiteral("E&xit"), this, &TFormMain::Exit2Click);
}

// Has to follow createFileMenu, because the shortcut loop and addActions use four actions made
// there.
void TFormMain::createRunMenu()
{
    RUN1 = MainMenu1->addMenu(QStringLiteral("&Run"));
    Rn1 = RUN1->addAction(QStringLiteral("&Run"), this, &TFormMain::Rn1Click);
    Rn1->setShortcut(Qt::Key_F9);
    Run2 = RUN1->addAction(QStringLiteral("Make EXE"));
    Run2->setVisible(false);
    // The shortcuts hold in every window of the application, as the main
    // window's menu shortcuts do on the platform.
    for (QAction* action : {New1, Open1, Save1, MakeEXE1, Rn1})
        action->setShortcutContext(Qt::ApplicationShortcut);
    addActions({New1, Open1, Save1, MakeEXE1, Rn1});
}

void TFormMain::createToolbar()
{
    Panel1 = new QFrame(centralWidget());
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAccessibleName(QStringLiteral("Toolbar"));
    Panel1->setFixedHeight(kToolbarHeight);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    QPalette silver = Panel1->palette();
    silver.setColor(QPalette::Window, Palette::Silver);
    silver.setColor(QPalette::Button, Palette::Silver);
    Panel1->setPalette(silver);
    // Without this the panel would not paint its own Window colour, and the parent's background
    // would show instead of silver.
    Panel1->setAutoFillBackground(true);

    QFont font(Faces::Buttons);
    font.setPixelSize(kButtonPixels);
    font.setBold(true);
    for (const ButtonPlace& place : kButtons) {
        auto* button = new QToolButton(Panel1);
        button->setText(QString::fromUtf8(place.caption));
        // The number comes from the row's address in the table, so place must stay a reference; a
        // copy would have no index. Console, at index 4, becomes SpeedButton5.
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(&place - kButtons + 1));
        button->setAutoRaise(true);
        // Reached with Ctrl+Tab from the editor, pressed with Space.
        button->setFocusPolicy(Qt::TabFocus);
        button->setFont(font);
        button->setGeometry(place.left, kButtonTop, place.width, kButtonHeight);
        connect(button, &QToolButton::clicked, this, place.click);
        this->*place.button = button;
    }
    // The loop has filled the SpeedButton members, so they can be used only from here on. Hiding
    // SpeedButton4 moves no other button, as their places are fixed.
    setTextColour(SpeedButton3, QPalette::ButtonText, Palette::Red);
    SpeedButton4->hide();
    centralWidget()->layout()->addWidget(Panel1);
}

void TFormMain::createStatusPanel()
{
    Panel2 = new QFrame(centralWidget());
    Panel2->setAccessibleName(QStringLiteral("Document status"));
    Panel2->setFixedHeight(kStatusPanelHeight);
    lblAlertSave = new QLabel(QStringLiteral("Source"), Panel2);
    lblAlertSave->setFont(paneFont(true));
    lblAlertSave->move(kAlertLeft, kLabelTop);
    lblAlertSave->adjustSize();
    lblLineCol = new QLabel(QStringLiteral("Line 0    Column 0"), Panel2);
    lblLineCol->setFont(paneFont(false));
    setTextColour(lblLineCol, QPalette::WindowText, Palette::Navy);
    lblLineCol->adjustSize();
    // The width is fixed well beyond the first text, so UpdateStatus can set longer line and
    // column numbers without resizing the label.
    lblLineCol->setGeometry(kLineColLeft, kLabelTop, kLineColWidth, lblLineCol->height());
    centralWidget()->layout()->addWidget(Panel2);
}

void TFormMain::createPanes()
{
    m_pPanes = new DividedPanes(centralWidget());
    m_pPanes->setHandleWidth(kDividerHeight);
    // Neither pane can be dragged down to nothing; each stops at its minimum size.
    m_pPanes->setChildrenCollapsible(false);
    m_pPanes->setOpaqueResize(true);

    m_reCode = new CodeEditor(m_pPanes);
    m_reCode->setObjectName(QStringLiteral("m_reCode"));
    m_reCode->setAccessibleName(QStringLiteral("Source"));
    connect(m_reCode, &CodeEditor::keyReleased, this, &TFormMain::m_reCodeKeyUp);
    connect(m_reCode, &CodeEditor::mouseReleased, this, &TFormMain::m_reCodeMouseUp);

    m_reOutput = new OutputPane(m_pPanes);
    m_reOutput->setObjectName(QStringLiteral("m_reOutput"));
    m_reOutput->setAccessibleName(QStringLiteral("Output"));
    m_reOutput->setFocusPolicy(Qt::ClickFocus);

    m_pPanes->addWidget(m_reCode);
    m_pPanes->addWidget(m_reOutput);
    // The output pane keeps its height when the window grows.
    m_pPanes->setStretchFactor(0, 1);
    m_pPanes->setStretchFactor(1, 0);
    // With the present heights this is 620 - 41 - 24 - 23 - 78 - 19 = 435 pixels for the code.
    const int codeHeight =
        kClientHeight - kToolbarHeight - kStatusPanelHeight - kDividerHeight - kOutputHeight - kStatusBarHeight;
    m_pPanes->setSizes({codeHeight, kOutputHeight});
    createOutputBar();
    centralWidget()->layout()->addWidget(m_pPanes);
}

void TFormMain::createOutputBar()
{
    // Handle 1 is the one between the two panes, so both must have been added already; a splitter
    // keeps handle 0 hidden. The cast is unchecked and relies on DividedPanes making its handles
    // as DividerHandle.
    sptDivid = static_cast<DividerHandle*>(m_pPanes->handle(1));
    sptDivid->setObjectName(QStringLiteral("sptDivid"));
    sptDivid->setAccessibleName(QStringLiteral("Output divider"));
    lblOutput = new QLabel(QStringLiteral("Output"), sptDivid);
    lblOutput->setFont(paneFont(true));
    lblOutput->adjustSize();
    // Drags on the word still move the bar.
    lblOutput->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Called once directly, so that the label is in place before the first painted signal.
    sptDividPaint();
    connect(sptDivid, &DividerHandle::painted, this, &TFormMain::sptDividPaint);
}

void TFormMain::createFindBar()
{
    // Hidden until asked for, so the layout is as it was.
    m_pFindBar = new FindBar(m_reCode, centralWidget());
    centralWidget()->layout()->addWidget(m_pFindBar);
    addActions(m_pFindBar->windowActions());
    // The caret label follows a match as it follows the keys.
    connect(m_pFindBar, &FindBar::selectionMoved, this, &TFormMain::UpdateStatus);
    // However short the window is made, the bar fits without making it taller.
    QWidget* client = centralWidget();
    // Taken while the bar is hidden: the layout's minimum leaves hidden widgets out, so the bar's
    // height is counted once, with its replace row included.
    client->setMinimumHeight(client->layout()->minimumSize().height() + m_pFindBar->fullHeight());
}

void TFormMain::createStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setAccessibleName(kStatusBarName);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    setStatusBar(StatusBar1);
    // The bar paints its message itself; as its name a reader hears it,
    // and hears it change.
    connect(StatusBar1, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // An empty message means that the bar was cleared, so the name falls back to the plain one
        // and the bar is never left nameless.
        StatusBar1->setAccessibleName(message.isEmpty() ? kStatusBarName : message);
    });
}

void TFormMain::createDialogs()
{
    // Both dialogs are made once and reused, so this is just their first folder; a successful open
    // or save under a new name sets it again.
    const QString current = QDir::currentPath();
    OpenDialog1 = new ScriptFileDialog(this, ScriptFileDialog::OpenKind, QStringLiteral("LUA OPEN"));
    OpenDialog1->SetInitialDir(current);
    SaveDialog1 = new ScriptFileDialog(this, ScriptFileDialog::SaveKind, QStringLiteral("LUA SAVE"));
    SaveDialog1->SetInitialDir(current);
}

void TFormMain::UpdateStatus()
{
    setTextColour(lblAlertSave, QPalette::WindowText, m_reCode->isModified() ? Palette::Red : Palette::Black);
    // Only the file's name is shown, without its folders: /home/me/game.lua ends the title with "
    // - game.lua". An empty name stands for an untitled document.
    if (m_sFileName.isEmpty())
        setWindowTitle(m_sBaseCaption);
    else
        setWindowTitle(LiteralTitle(m_sBaseCaption + QStringLiteral(" - ") + QFileInfo(m_sFileName).fileName()));
    const CodeEditor::Place place = m_reCode->selectionEndPlace();
    lblLineCol->setText(QStringLiteral("Line %1    Column %2").arg(place.line).arg(place.column));
}

void TFormMain::ResetScript()
{
    // The paused call still uses the state; it must go on or stop first.
    if (m_pDebugger->isPaused())
        return;
    // RunScript passes this same pointer to RunChunk, so what earlier runs left in the state lasts
    // until this point. The new state must be stored at once, since the old pointer is dead after
    // the close. The editor's text and file name are untouched.
    CloseScriptState(FormConsole->m_pLua);
    FormConsole->m_pLua = NewScriptState();
    m_reOutput->clearPane();
    FormConsole->m_reOutput->clearPane();
    m_pErrorJump->clearMarker();
    FormConsole->m_edInput->clear();
    m_pProfiler->clearProfile();
}

void TFormMain::RunScript()
{
    // While a call is paused, RUN (F9) lets it go on.
    if (m_pDebugger->isPaused()) {
        m_pDebugger->continueCall();
        return;
    }
    // Comes before the length check, so RUN on an empty editor still clears the old profile,
    // though it runs nothing.
    m_pProfiler->clearProfile();
    const long length = m_reCode->textLength();
    if (length == 0)
        return;
    // A copy, since the running script may not see the editor change under it.
    const QByteArray text(m_reCode->textBytes(), length);
    const BoxOwnerScope owner(this);
    m_pErrorJump->clearMarker();
    // Like the box owner above, this is a local object that lives until RunChunk has returned. It
    // has to be set before the call, so that errors of this chunk carry the editor's origin, on
    // which ErrorJump decides whether a line can be found in the editor.
    const ScriptOriginScope origin(ScriptOrigin::EditorText);
    RunChunk(FormConsole->m_pLua, text.constData(), static_cast<size_t>(text.size()));
}

void TFormMain::GameStart()
{
    // The game is the file as saved; say so when the text here differs.
    const QString note = GameStartNote(m_sFileName, m_reCode->isModified());
    // The note was composed before this call and is shown after it, so it describes the document
    // as it was when the game was started.
    RunGameStart();
    if (!note.isEmpty())
        statusBar()->showMessage(note);
}

// Checks for a pause itself, because ResetScript returns silently in that case and the open would
// go ahead. Unlike the menu's Open, this button renews the state first, even if the dialog is then
// cancelled.
void TFormMain::SpeedButton1Click()
{
    if (m_pDebugger->isPaused())
        return;
    ResetScript();
    OpenScript();
}

void TFormMain::SpeedButton2Click() { SaveScript(); }
void TFormMain::SpeedButton3Click() { RunScript(); }
// Empty, but needed: each row of kButtons names a click method, and this one belongs to the hidden
// button.
void TFormMain::SpeedButton4Click() {}

void TFormMain::SpeedButton5Click()
{
    // Only the visibility changes; the console object and the Lua state it holds live on while it
    // is hidden.
    FormConsole->setVisible(!FormConsole->isVisible());
}

void TFormMain::SpeedButton6Click() { ResetScript(); }

// The same check as for the Open button: without it a paused call would stop the reset but not the
// game's start.
void TFormMain::SpeedButton7Click()
{
    if (m_pDebugger->isPaused())
        return;
    ResetScript();
    GameStart();
}

void TFormMain::New1Click() { NewScript(); }
void TFormMain::Open1Click() { OpenScript(); }
void TFormMain::Save1Click() { SaveScript(); }
void TFormMain::MakeEXE1Click() { SaveScriptAs(); }
void TFormMain::Rn1Click() { RunScript(); }

// Ends the event loop without passing through closeEvent, so FormClose is not asked. The record
// has to be written before that, and m_pRecovery may be null.
void TFormMain::Exit2Click()
{
    // Exit asks nothing; the text waits in the recovery file for the next start.
    if (m_pRecovery)
        m_pRecovery->writeNow();
    endApplication();
}

// This only tells the event loop to return with code 0; the call itself comes back, and the
// caller's remaining lines still run.
void TFormMain::endApplication()
{
    // Not quit(): that first closes every window, and the console and screen
    // windows turn a close into a hide, which cancels the quit.
    QCoreApplication::exit(0);
}

void TFormMain::m_reCodeKeyUp() { UpdateStatus(); }
void TFormMain::m_reCodeMouseUp() { UpdateStatus(); }

void TFormMain::sptDividPaint()
{
    // The label is the bar's child, so this is the bar's top + 5, left + 8.
    lblOutput->move(kOutputLabelLeft, kOutputLabelTop);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // False means that a save was wanted but the text is still modified; ignoring the event then
    // keeps the window open and the application running.
    if (!FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Whatever was answered, the application ends with this window.
    endApplication();
}

bool TFormMain::FormClose()
{
    if (!m_reCode->isModified())
        return true;
    // No Cancel is offered, so askToSave installs its AnswerRequired filter here, which it does
    // not do for New.
    const QMessageBox::StandardButton answer = askToSave(QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        SaveScript();
    // No gives the text up, so its record goes too; Exit, which asks nothing, writes the record
    // instead.
    if (m_pRecovery && answer == QMessageBox::No)
        m_pRecovery->discard();
    // SaveScript returns nothing, so the modified flag tells how it went. For an untitled text,
    // Yes followed by a cancelled file dialog leaves the flag set, and the close is refused.
    if (answer == QMessageBox::Yes && m_reCode->isModified()) {
        // The save the user asked for did not happen: the window stays with
        // its text, as New does.
        if (m_pRecovery)
            m_pRecovery->writeNow();
        return false;
    }
    return true;
}
