// The editor window's side of the recovery file: starting it, and putting a
// recovered text back.

#include "editor/FormMain.h"

#include "editor/RecoveryFile.h"
#include "editor/RecoveryQuestion.h"

#include <QFile>
#include <QStatusBar>

void TFormMain::StartRecovery()
{
    if (m_pRecovery)
        return;
    m_pRecovery = new RecoveryFile(m_reCode, [this] { return m_bUntitled ? QString() : m_sFileName; }, this);
    connect(m_pRecovery, &RecoveryFile::written, this, &TFormMain::showRecoveryProblem);
    OfferLeftoverTexts(this, [this](const RecoveredText& recovered) {
        RestoreText(recovered);
        // Kept under this run's own name before the old file goes.
        m_pRecovery->writeNow();
        m_pRecovery->waitForWriter();
    });
}

void TFormMain::RestoreText(const RecoveredText& recovered)
{
    m_reCode->clearText();
    // Appended after the empty save point: exact bytes, NULs too, and modified.
    m_reCode->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(recovered.text.size()),
                            recovered.text.constData());
    m_sFileName = QFile::decodeName(recovered.fileName);
    m_bUntitled = m_sFileName.isEmpty() ? 1 : 0;
    // Its file may have changed since; that is not this text's loss to tell.
    m_diskStamp = {};
    m_bBytesNotKept = false;
    UpdateStatus();
}

void TFormMain::showRecoveryProblem(const QString& problem)
{
    const QString prefix = QStringLiteral("Unsaved changes are not kept for recovery: ");
    if (!problem.isEmpty())
        StatusBar1->showMessage(prefix + problem + QStringLiteral("; trying again."));
    else if (StatusBar1->currentMessage().startsWith(prefix))
        StatusBar1->clearMessage();
}
