#include "shared/ErrorBox.h"

#include "editor/FormMain.h"
#include "host/ScriptOutput.h"
#include "screen/FormScreen.h"
#include "screen/ScreenfulText.h"
#include "shared/Forms.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSpacerItem>
#include <QStatusBar>

namespace {

// The window of the innermost BoxOwnerScope; the windows outlive every scope.
QWidget* g_boxOwner = nullptr;
int g_errorBoxesOpen = 0;

// Beside its title a title bar holds an icon and a close box; Qt sizes a
// message box to its text, which leaves a short title cut to "O...".
constexpr int TitleBarAllowance = 160;

void widenForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TitleBarAllowance;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

BoxOwnerScope::BoxOwnerScope(QWidget* window) : m_previous(std::exchange(g_boxOwner, window)) {}

BoxOwnerScope::~BoxOwnerScope() { g_boxOwner = m_previous; }

QWidget* BoxOwner()
{
    if (g_boxOwner && g_boxOwner->isVisible())
        return g_boxOwner;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return FormMain;
}

void ExecScriptBox(QMessageBox& box)
{
    box.setParent(BoxOwner(), box.windowFlags());
    // Before the flags: QMessageBox resets them with the modality.
    box.setWindowModality(Qt::ApplicationModal);
    // A modal box blocks the topmost screen window, which steps down while
    // it is open (TFormScreen), so the box stands above it.
    widenForTitle(box);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

QByteArray ErrorBoxText(const QByteArray& message)
{
    QByteArray text = message;
    if (!text.isEmpty() && !text.endsWith('.'))
        text.append('.');
    return text;
}

void ShowErrorBox(const QByteArray& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                    QString::fromUtf8(ElideToScreenful(ErrorBoxText(message))), QMessageBox::Ok);
    ++g_errorBoxesOpen;
    const auto closed = qScopeGuard([] {
        if (--g_errorBoxesOpen == 0 && FormScreen)
            FormScreen->ErrorBoxClosed();
    });
    ExecScriptBox(box);
}

bool ErrorBoxOpen() { return g_errorBoxesOpen > 0; }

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
