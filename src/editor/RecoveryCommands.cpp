// The editor window's side of the recovery file: starting it, and putting a
// recovered text back.

#include "editor/FormMain.h"

#include "editor/RecoveryFile.h"

#include <QFile>

void TFormMain::StartRecovery()
{
    if (m_pRecovery)
        return;
    m_pRecovery = new RecoveryFile(m_reCode, [this] { return m_bUntitled ? QString() : m_sFileName; }, this);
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
    UpdateStatus();
}
