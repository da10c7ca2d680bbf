#include "editor/FormMain.h"

#include "console/FormConsole.h"
#include "host/ScriptState.h"
#include "screen/GameStart.h"
#include "shared/Forms.h"
#include "shared/OutputPane.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane 2007 (LUA v5.12)"));
    resize(800, 620);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    createToolbar();
    createPanes();
}

TFormMain::~TFormMain() = default;

void TFormMain::createToolbar()
{
    auto* bar = new QWidget(centralWidget());
    auto* row = new QHBoxLayout(bar);
    auto button = [&](const char* caption, void (TFormMain::*click)()) {
        auto* b = new QToolButton(bar);
        b->setText(QString::fromUtf8(caption));
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, click);
        row->addWidget(b);
        return b;
    };
    SpeedButton3 = button("RUN", &TFormMain::SpeedButton3Click);
    SpeedButton5 = button("Console", &TFormMain::SpeedButton5Click);
    SpeedButton6 = button("Reset", &TFormMain::SpeedButton6Click);
    SpeedButton7 = button("Game Start", &TFormMain::SpeedButton7Click);
    row->addStretch();
    centralWidget()->layout()->addWidget(bar);
}

void TFormMain::createPanes()
{
    auto* splitter = new QSplitter(Qt::Vertical, centralWidget());
    m_reCode = new QsciScintilla(splitter);
    m_reCode->SendScintilla(QsciScintilla::SCI_SETCODEPAGE, QsciScintilla::SC_CP_UTF8);
    m_reOutput = new OutputPane(splitter);
    m_reOutput->setObjectName(QStringLiteral("m_reOutput"));
    centralWidget()->layout()->addWidget(splitter);
}

void TFormMain::ResetScript()
{
    CloseScriptState(FormConsole->m_pLua);
    FormConsole->m_pLua = NewScriptState();
    m_reOutput->clearPane();
    FormConsole->m_reOutput->clearPane();
    FormConsole->m_edInput->clear();
}

void TFormMain::RunScript()
{
    const long length = m_reCode->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    if (length == 0)
        return;
    QByteArray text(length, Qt::Uninitialized);
    m_reCode->SendScintilla(QsciScintilla::SCI_GETTEXT, length + 1, text.data());
    RunChunk(FormConsole->m_pLua, text.constData(), static_cast<size_t>(text.size()));
}

void TFormMain::GameStart() { RunGameStart(); }

void TFormMain::SpeedButton3Click() { RunScript(); }

void TFormMain::SpeedButton5Click()
{
    FormConsole->setVisible(!FormConsole->isVisible());
}

void TFormMain::SpeedButton6Click() { ResetScript(); }

void TFormMain::SpeedButton7Click()
{
    ResetScript();
    GameStart();
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    event->accept();
    QApplication::quit();
}
