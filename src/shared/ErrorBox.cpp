#include "shared/ErrorBox.h"

#include "editor/FormMain.h"
#include "host/ScriptOutput.h"
#include "shared/Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QStatusBar>

void ShowErrorBox(const QByteArray& message)
{
    QByteArray text = message;
    if (!text.endsWith('.'))
        text.append('.');
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString::fromUtf8(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ScriptAlerts::scriptCallAborted(AbortReason reason, const QByteArray& message)
{
    if (reason == AbortReason::Stopped)
        SendScriptOutput(OUTPUT_ERROR, message.constData());
    else
        ShowErrorBox(message);
}

void ScriptAlerts::longScriptCallStarted()
{
    if (FormMain)
        FormMain->statusBar()->showMessage(QStringLiteral("Script running. Press Escape to stop it."));
}

void ScriptAlerts::longScriptCallEnded()
{
    if (FormMain)
        FormMain->statusBar()->clearMessage();
}
