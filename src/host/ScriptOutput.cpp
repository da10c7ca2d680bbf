#include "host/ScriptOutput.h"

#include <QObject>

QObject* g_hOutputWnd = nullptr;

void SendScriptOutput(int kind, const char* text)
{
    if (!g_hOutputWnd)
        return;
    ScriptOutputEvent message(kind, text);
    // Straight to the window's handler, as a sent message reaches its window
    // procedure: the application's event filters, which look at input, would
    // otherwise be walked for every value printed, an eighth of print's time.
    g_hOutputWnd->event(&message);
}
