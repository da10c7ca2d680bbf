#include "shared/Forms.h"

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "screen/FormScreen.h"
#include "shared/ErrorBox.h"

TFormMain* FormMain = nullptr;
TFormConsole* FormConsole = nullptr;
TFormScreen* FormScreen = nullptr;

namespace {
ScriptAlerts g_scriptAlerts;
}

void CreateForms()
{
    SetScriptCallObserver(&g_scriptAlerts);
    FormMain = new TFormMain;
    FormConsole = new TFormConsole;
    FormScreen = new TFormScreen;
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
