#include "host/ScriptOutput.h"

#include <QCoreApplication>

QObject* g_hOutputWnd = nullptr;

void SendScriptOutput(int kind, const char* text)
{
    if (!g_hOutputWnd)
        return;
    ScriptOutputEvent message(kind, text);
    QCoreApplication::sendEvent(g_hOutputWnd, &message);
}
