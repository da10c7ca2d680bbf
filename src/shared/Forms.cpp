#include "shared/Forms.h"

#include "console/FormConsole.h"
#include "debugger/EditorDebugger.h"
#include "debugger/ErrorTracebacks.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "screen/FormScreen.h"
#include "shared/ErrorBox.h"
#include "shared/IdleWorkYield.h"
#include "shared/OutputPane.h"
#include "shared/ZoomGroup.h"

#include <QLineEdit>

#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QTimer>

TFormMain* FormMain = nullptr;
TFormConsole* FormConsole = nullptr;
TFormScreen* FormScreen = nullptr;

namespace {
ScriptAlerts g_scriptAlerts;

const int IconSizes[] = {16, 32, 48, 64, 128, 256};

QIcon programIcon()
{
    QIcon icon;
    for (const int size : IconSizes)
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/orvane.png").arg(size), QSize(size, size));
    return icon;
}

// Qt gives a top-level plain QWidget the role of a client area, which a
// screen reader calls a filler; the console and the screen are windows.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow())
        return nullptr;
    if (className == QLatin1String(TFormConsole::staticMetaObject.className())
        || className == QLatin1String(TFormScreen::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

// One zoom for the editor and both panes; it goes with the editor window.
void linkZoom()
{
    auto* zoom = new ZoomGroup(FormMain);
    zoom->add(FormMain->m_reCode);
    zoom->add(FormMain->m_reOutput);
    zoom->add(FormConsole->m_reOutput);
    zoom->addKeysTo(FormMain);
    zoom->addKeysTo(FormConsole);
}
} // namespace

void CreateForms()
{
    SetScriptCallObserver(&g_scriptAlerts);
    // Every window, box and dialog shows it unless it has its own. Decoding
    // its six sizes takes a tenth of the start-up, so it comes once the loop
    // runs, just after the editor window is on screen.
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(programIcon()); });
    QAccessible::installFactory(windowAccessible);
    FormMain = new TFormMain;
    FormConsole = new TFormConsole;
    FormScreen = new TFormScreen;
    // Goes with the editor window, as the forms are made again in tests.
    new IdleWorkYield(FormMain);
    linkZoom();
    // The console's errors lead to the editor as well.
    FormMain->m_pErrorJump->watch(FormConsole->m_reOutput, FormConsole->m_edInput);
    FormMain->m_pDebugger->tracebacks()->watch(FormConsole->m_reOutput);
}

void DestroyForms()
{
    delete FormScreen;
    FormScreen = nullptr;
    delete FormMain;
    FormMain = nullptr;
    // Last, since the output handler still reaches the editor's pane.
    delete FormConsole;
    FormConsole = nullptr;
}
