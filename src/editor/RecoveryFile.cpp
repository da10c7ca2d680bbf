/*
 * Edits start timers, and the first to run out calls writeNow(), which locks the record's name,
 * encodes the text and hands the bytes to the writer. The writer's result comes back through
 * reported(), which starts the retry timer after a failure. When the editor returns to its save
 * point the record is discarded, while handOver() leaves it behind, unlocked. m_base names both
 * the record and its lock, so it may change only after unlock().
 */
#include "editor/RecoveryFile.h"

#include "editor/CodeEditor.h"
#include "editor/RecoveryFolder.h"
#include "editor/RecoveryRecord.h"

#include <QFile>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

QByteArray newBaseName()
{
    return QByteArray::number(getpid()) + '-'
        + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
}

} // namespace

RecoveryFile::RecoveryFile(CodeEditor* editor, std::function<QString()> fileName, QObject* parent)
    : QObject(parent),
      m_editor(editor),
      m_fileName(std::move(fileName)),
      m_base(newBaseName()),
      m_writer([this](const QString& problem) {
          // Queued, so that reported() runs in this object's thread, where its timers may be
          // started, whichever thread the writer calls from.
          QMetaObject::invokeMethod(this, [this, problem] { reported(problem); }, Qt::QueuedConnection);
      })
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(kDelayMs);
    m_longest.setSingleShot(true);
    m_longest.setInterval(kDelayMs);
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_idle, &QTimer::timeout, this, &RecoveryFile::writeNow);
    connect(&m_longest, &QTimer::timeout, this, &RecoveryFile::writeNow);
    connect(&m_retry, &QTimer::timeout, this, &RecoveryFile::writeNow);
    // The editor sends no change notifications; the first edit leaves the
    // save point, and every later one shows as new content at the next update.
    connect(m_editor, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int updated) {
        if (updated & QsciScintillaBase::SC_UPDATE_CONTENT)
            edited();
    });
    connect(m_editor, &CodeEditor::modificationChanged, this, &RecoveryFile::modificationChanged);
}

RecoveryFile::~RecoveryFile()
{
    m_writer.wait();
    // The record stays; without the lock the next start sees it as left over.
    unlock();
}

QString RecoveryFile::path() const
{
    return RecoveryFolder() + QLatin1Char('/') + QString::fromLatin1(m_base + kRecoverySuffix);
}

void RecoveryFile::lock()
{
    if (m_lockFd >= 0)
        return;
    QString problem;
    const int folderFd = OpenRecoveryFolder(problem);
    if (folderFd < 0)
        return; // the writer tells why
    m_lockFd = LockRecoveryName(folderFd, m_base + kLockSuffix);
    close(folderFd);
}

void RecoveryFile::unlock()
{
    if (m_lockFd < 0)
        return;
    // The lock file's name is removed while the lock is still held. Closing first would let
    // another program lock that file and then lose its name.
    QString problem;
    const int folderFd = OpenRecoveryFolder(problem);
    if (folderFd >= 0) {
        (void)unlinkat(folderFd, (m_base + kLockSuffix).constData(), 0);
        close(folderFd);
    }
    close(m_lockFd);
    m_lockFd = -1;
}

void RecoveryFile::edited()
{
    if (!m_editor->isModified())
        return;
    m_idle.start();
    // Not restarted while it runs: steady typing keeps pushing m_idle back, but edits every 300 ms
    // from time 0 are still written at about 1000 ms.
    if (!m_longest.isActive())
        m_longest.start();
}

void RecoveryFile::writeNow()
{
    m_idle.stop();
    m_longest.stop();
    m_retry.stop();
    if (!m_editor->isModified())
        return;
    lock();
    // The one copy made here; the writer's thread does the rest.
    m_writer.write(m_base, EncodeRecovery(QFile::encodeName(m_fileName()), m_editor->textBytes(),
                                          size_t(m_editor->textLength())));
    m_written = true;
}

void RecoveryFile::discard()
{
    m_idle.stop();
    m_longest.stop();
    m_retry.stop();
    if (m_written)
        m_writer.remove(m_base);
    m_written = false;
}

void RecoveryFile::handOver()
{
    if (!m_editor->isModified())
        return;
    writeNow();
    // The lock is held until the writer is done with the record. The new base then keeps later
    // writes and discard() away from the one left behind.
    m_writer.wait();
    unlock();
    m_base = newBaseName();
    m_written = false;
}

void RecoveryFile::reported(const QString& problem)
{
    // Only while there is still something to keep.
    if (!problem.isEmpty() && m_editor->isModified() && m_written)
        m_retry.start();
    emit written(problem);
}

void RecoveryFile::modificationChanged(bool modified)
{
    if (modified)
        edited();
    else
        discard();
}
