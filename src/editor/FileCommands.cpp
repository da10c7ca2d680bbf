// The editor window's file commands: New, Open, Save and Save As...

#include "editor/FormMain.h"

#include "editor/FileStamp.h"
#include "editor/RecoveryFile.h"
#include "editor/ScriptFileDialog.h"
#include "shared/AnswerRequired.h"
#include "shared/OutputPane.h"
#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QStringList>

#include <cerrno>
#include <cstring>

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

const char kNotKeptQuestion[] = "This file held bytes that are not kept as text. Save it anyway?";
const char kChangedQuestion[] = "The file has changed on disk since it was opened. Overwrite it?";

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO)); }

QString fileNamePart(const QString& path) { return QFileInfo(path).fileName(); }

QString lossesNews(const QString& path, const OrvaneFile::Losses& losses)
{
    QStringList what;
    if (losses.loneCr)
        what << QStringLiteral("a CR that ends no line");
    if (losses.nul)
        what << QStringLiteral("a NUL, where the text ends");
    if (losses.ctrlZ)
        what << QStringLiteral("a Ctrl-Z before the end, where the text ends");
    return QStringLiteral("%1 held bytes that are not kept as text (%2); a save writes the text as shown.")
        .arg(fileNamePart(path), what.join(QStringLiteral(", ")));
}
// Two paths of one file: the same name, another name for it, a hard link.
bool sameFile(const QString& a, const QString& b)
{
    const FileStamp first = StampOf(a);
    const FileStamp second = StampOf(b);
    return first.known && second.known && first.inode == second.inode && first.device == second.device;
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
        if (answer == QMessageBox::Yes) {
            SaveScript();
            // The user asked for the text to be kept: without the save, New stops as Cancel does.
            if (m_reCode->isModified())
                return;
        }
    }
    m_bUntitled = 1;
    m_sFileName.clear();
    m_diskStamp = {};
    m_bBytesNotKept = false;
    m_reCode->clearText();
    m_reOutput->clearPane();
    setWindowTitle(m_sBaseCaption);
    UpdateStatus();
}

void TFormMain::OpenScript()
{
    OrvaneFile file;
    if (OpenDialog1->Execute() && file.OpenRead(QFile::encodeName(OpenDialog1->FileName()).constData())) {
        const QString name = OpenDialog1->FileName();
        const FileStamp stamp = StampOf(name);
        OrvaneString text;
        // Read before anything changes: a file that cannot be held leaves the editor as it was.
        if (file.ReadAll(text) < 0) {
            showFileNews(file.Error() == EFBIG
                             ? QStringLiteral("Not opened: %1 is too large (2 GiB or more).").arg(fileNamePart(name))
                             : QStringLiteral("Not opened: %1: %2").arg(fileNamePart(name), systemReason(file.Error())));
            UpdateStatus();
            return;
        }
        const OrvaneFile::Losses losses = file.ReadLosses();
        file.Close();
        // The text replaced unsaved stays in a record of its own for the next start.
        if (m_pRecovery)
            m_pRecovery->handOver();
        m_bUntitled = 0;
        m_sFileName = name;
        m_reCode->clearText();
        m_reCode->setTextBytes(text.c_str());
        m_diskStamp = stamp;
        m_bBytesNotKept = losses.any();
        showFileNews(losses.any() ? lossesNews(name, losses) : QString());
        OpenDialog1->SetInitialDir(QDir::currentPath());
    }
    UpdateStatus();
}

void TFormMain::SaveScript()
{
    if (m_reCode->isModified()) {
        if (m_bUntitled != 0) {
            saveUnderNewName(QStringLiteral("LUA SAVE"));
        } else if (mayOverwrite(m_sFileName) && writeText(m_sFileName, true)) {
            m_bUntitled = 0;
            m_reCode->setModified(false);
            fileSaved(m_sFileName);
        }
    }
    UpdateStatus();
}

bool TFormMain::mayOverwrite(const QString& path)
{
    if (m_bBytesNotKept && !askYesNo(QString::fromUtf8(kNotKeptQuestion)))
        return false;
    const FileStamp now = StampOf(path);
    return !m_diskStamp.known || !now.known || now == m_diskStamp || askYesNo(QString::fromUtf8(kChangedQuestion));
}

bool TFormMain::askYesNo(const QString& question)
{
    // No is the default: Enter or Escape leave the file as it is.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Save?"), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TFormMain::fileSaved(const QString& path)
{
    m_diskStamp = StampOf(path);
    m_bBytesNotKept = false;
    showFileNews(QString());
}

void TFormMain::showFileNews(const QString& news)
{
    if (news.isEmpty())
        StatusBar1->clearMessage();
    else
        StatusBar1->showMessage(news);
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
    // Onto the file itself, the same losses and changes are at stake as for
    // Save; the dialog's own question only asked about replacing a file.
    if (m_bUntitled == 0 && sameFile(SaveDialog1->FileName(), m_sFileName) && !mayOverwrite(m_sFileName))
        return;
    if (!writeText(SaveDialog1->FileName(), false))
        return;
    SaveDialog1->SetInitialDir(QDir::currentPath());
    m_bUntitled = 0;
    m_sFileName = SaveDialog1->FileName();
    m_reCode->setModified(false);
    fileSaved(m_sFileName);
}

bool TFormMain::writeText(const QString& path, bool byPuts)
{
    OrvaneFile file;
    bool saved = file.OpenWrite(QFile::encodeName(path).constData());
    if (saved) {
        const OrvaneString text(m_reCode->textBytes(), static_cast<int32_t>(m_reCode->textLength()));
        const int written = byPuts ? file.Puts(text) : file.Write(text);
        // The safe save replaces the file only on a good Close; a failed one
        // keeps the old file, so the document must stay modified.
        saved = file.Close() && written == text.Length();
    }
    if (!saved)
        showFileNews(QStringLiteral("Not saved: %1: %2").arg(path, systemReason(file.Error())));
    return saved;
}
