// The editor window's file commands: New, Open, Save and Save As...

#include "editor/FormMain.h"

#include "editor/ScriptFileDialog.h"
#include "shared/AnswerRequired.h"
#include "shared/OutputPane.h"
#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <QDir>
#include <QFile>

namespace {
// Only the first filter adds the extension, and only to a path that does
// not hold ".lua" anywhere, folders included.
QString withLuaExtension(const QString& path, int filterIndex)
{
    const QString extension = QStringLiteral(".lua");
    if (filterIndex != ScriptFileDialog::LuaFilter || path.contains(extension, Qt::CaseSensitive))
        return path;
    return path + extension;
}
} // namespace

QMessageBox::StandardButton TFormMain::askToSave(QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Save?"), QStringLiteral("Save this file?"), buttons, this);
    box.setDefaultButton(QMessageBox::Yes);
    AnswerRequired answerRequired;
    if (!buttons.testFlag(QMessageBox::Cancel))
        box.installEventFilter(&answerRequired);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TFormMain::NewScript()
{
    if (m_reCode->isModified()) {
        const QMessageBox::StandardButton answer = askToSave(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // A box closed any other way counts as Cancel.
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return;
        if (answer == QMessageBox::Yes)
            SaveScript();
    }
    m_bUntitled = 1;
    m_sFileName.clear();
    m_reCode->clearText();
    m_reOutput->clearPane();
    setWindowTitle(m_sBaseCaption);
    UpdateStatus();
}

void TFormMain::OpenScript()
{
    OrvaneFile file;
    if (OpenDialog1->Execute() && file.OpenRead(QFile::encodeName(OpenDialog1->FileName()).constData())) {
        m_bUntitled = 0;
        m_sFileName = OpenDialog1->FileName();
        m_reCode->clearText();
        OrvaneString text;
        file.ReadAll(text);
        m_reCode->setTextBytes(text.c_str());
        file.Close();
        OpenDialog1->SetInitialDir(QDir::currentPath());
    }
    UpdateStatus();
}

void TFormMain::SaveScript()
{
    if (m_reCode->isModified()) {
        if (m_bUntitled != 0) {
            saveUnderNewName(QStringLiteral("LUA SAVE"));
        } else if (writeText(m_sFileName, true)) {
            m_bUntitled = 0;
            m_reCode->setModified(false);
        }
    }
    UpdateStatus();
}

void TFormMain::SaveScriptAs()
{
    saveUnderNewName(QStringLiteral("LUA SAVE AS..."));
    UpdateStatus();
}

void TFormMain::saveUnderNewName(const QString& title)
{
    SaveDialog1->setWindowTitle(title);
    if (!SaveDialog1->Execute())
        return;
    SaveDialog1->SetFileName(withLuaExtension(SaveDialog1->FileName(), SaveDialog1->FilterIndex()));
    if (!writeText(SaveDialog1->FileName(), false))
        return;
    SaveDialog1->SetInitialDir(QDir::currentPath());
    m_bUntitled = 0;
    m_sFileName = SaveDialog1->FileName();
    m_reCode->setModified(false);
}

bool TFormMain::writeText(const QString& path, bool byPuts)
{
    OrvaneFile file;
    if (!file.OpenWrite(QFile::encodeName(path).constData()))
        return false;
    const OrvaneString text(m_reCode->textBytes(), static_cast<int32_t>(m_reCode->textLength()));
    const int written = byPuts ? file.Puts(text) : file.Write(text);
    // The safe save replaces the file only on a good Close; a failed one
    // keeps the old file, so the document must stay modified.
    const bool closed = file.Close();
    return closed && written == text.Length();
}
