#include "shared/Forms.h"

#include "console/FormConsole.h"
#include "editor/ErrorJump.h"
#include "editor/FormMain.h"
#include "screen/FormScreen.h"
#include "shared/ErrorBox.h"
#include "shared/OutputPane.h"
#include "shared/ZoomGroup.h"

TFormMain* FormMain = nullptr;
TFormConsole* FormConsole = nullptr;
TFormScreen* FormScreen = nullptr;

namespace {
ScriptAlerts g_scriptAlerts;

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
    FormMain = new TFormMain;
    FormConsole = new TFormConsole;
    FormScreen = new TFormScreen;
    linkZoom();
    // The console's errors lead to the editor as well.
    FormMain->m_pErrorJump->watch(FormConsole->m_reOutput);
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
