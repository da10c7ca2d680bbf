#include "editor/RecoveryFile.h"

#include "editor/CodeEditor.h"
#include "shared/AnswerRequired.h"
#include "support/OrvaneFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMagic[] = "Orvane recovery 1\n";
const char kRecoverySuffix[] = ".recovery";
const char kLockSuffix[] = ".lock";
const char kTitle[] = "Orvane";
const char kQuestion[] = "Unsaved text from an earlier run was found. Restore it?";

QByteArray pathBytes(const QString& path) { return QFile::encodeName(path); }

// The folder, private to its owner: the texts in it may be.
void makeFolder(const QString& folder)
{
    QDir().mkpath(QFileInfo(folder).absolutePath());
    mkdir(pathBytes(folder).constData(), 0700);
}

// Opens (making it if need be) and locks a lock file; -1 when it is held.
int lockFile(const QString& path)
{
    const int fd = open(pathBytes(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readWhole(const QString& path, QByteArray& bytes)
{
    const int fd = OpenRegularFileForRead(pathBytes(path).constData());
    if (fd < 0)
        return false;
    QFile file;
    const bool ok = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok) {
        close(fd);
        return false;
    }
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

} // namespace

QString RecoveryFolder()
{
    // XDG base directories: a relative value is to be ignored.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvane");
}

QByteArray EncodeRecovery(const QByteArray& fileName, const char* text, size_t length)
{
    const QByteArray header = kMagic + QByteArray::number(fileName.size()) + ' ' + QByteArray::number(qulonglong(length)) + '\n';
    QByteArray record;
    record.reserve(header.size() + fileName.size() + qsizetype(length));
    record.append(header).append(fileName).append(text, qsizetype(length));
    return record;
}

std::optional<RecoveredText> DecodeRecovery(const QByteArray& bytes)
{
    const qsizetype magicLength = qsizetype(sizeof kMagic - 1);
    if (!bytes.startsWith(QByteArrayView(kMagic, magicLength)))
        return std::nullopt;
    const qsizetype lineEnd = bytes.indexOf('\n', magicLength);
    if (lineEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lengths = bytes.mid(magicLength, lineEnd - magicLength).split(' ');
    if (lengths.size() != 2)
        return std::nullopt;
    bool nameOk = false;
    bool textOk = false;
    const qulonglong nameLength = lengths[0].toULongLong(&nameOk);
    const qulonglong textLength = lengths[1].toULongLong(&textOk);
    const qulonglong rest = qulonglong(bytes.size() - lineEnd - 1);
    if (!nameOk || !textOk || nameLength > rest || textLength != rest - nameLength)
        return std::nullopt;
    RecoveredText recovered;
    recovered.fileName = bytes.mid(lineEnd + 1, qsizetype(nameLength));
    recovered.text = bytes.mid(lineEnd + 1 + qsizetype(nameLength));
    return recovered;
}

RecoveryWriter::RecoveryWriter(QString path) : m_path(std::move(path)), m_thread([this] { run(); }) {}

RecoveryWriter::~RecoveryWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RecoveryWriter::write(QByteArray record)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(record);
        m_hasPending = true;
    }
    m_wake.notify_one();
}

void RecoveryWriter::remove()
{
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset();
        m_hasPending = true;
    }
    m_wake.notify_one();
}

void RecoveryWriter::wait()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_hasPending && !m_busy; });
}

void RecoveryWriter::run()
{
    const QByteArray path = pathBytes(m_path);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_hasPending || m_stop; });
        if (!m_hasPending)
            return;
        std::optional<QByteArray> job = std::move(m_pending);
        m_pending.reset();
        m_hasPending = false;
        m_busy = true;
        lock.unlock();
        if (job) {
            // The same atomic write as a save: the old record or the new, never half.
            makeFolder(QFileInfo(m_path).absolutePath());
            OrvaneFile file;
            if (!file.OpenWrite(path.constData()) || !file.WriteBytes(job->constData(), size_t(job->size()))
                || !file.Close())
                std::fprintf(stderr, "orvane: cannot write the recovery file %s\n", path.constData());
        } else {
            unlink(path.constData());
        }
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

namespace {

QString ownBaseName()
{
    return QString::number(getpid()) + QLatin1Char('-')
        + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

RecoveryFile::RecoveryFile(CodeEditor* editor, std::function<QString()> fileName, QObject* parent)
    : QObject(parent),
      m_editor(editor),
      m_fileName(std::move(fileName)),
      m_path(RecoveryFolder() + QLatin1Char('/') + ownBaseName() + QLatin1String(kRecoverySuffix)),
      m_writer(m_path)
{
    m_lockPath = m_path.chopped(int(sizeof kRecoverySuffix - 1)) + QLatin1String(kLockSuffix);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kDelayMs);
    m_longest.setSingleShot(true);
    m_longest.setInterval(kDelayMs);
    connect(&m_idle, &QTimer::timeout, this, &RecoveryFile::writeNow);
    connect(&m_longest, &QTimer::timeout, this, &RecoveryFile::writeNow);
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
    if (m_lockFd >= 0) {
        // The record stays; without the lock the next start sees it as left over.
        unlink(pathBytes(m_lockPath).constData());
        close(m_lockFd);
    }
}

void RecoveryFile::lock()
{
    if (m_lockFd >= 0)
        return;
    makeFolder(RecoveryFolder());
    m_lockFd = lockFile(m_lockPath);
}

void RecoveryFile::edited()
{
    if (!m_editor->isModified())
        return;
    m_idle.start();
    if (!m_longest.isActive())
        m_longest.start();
}

void RecoveryFile::writeNow()
{
    m_idle.stop();
    m_longest.stop();
    if (!m_editor->isModified())
        return;
    lock();
    // The one copy made here; the writer's thread does the rest.
    m_writer.write(EncodeRecovery(QFile::encodeName(m_fileName()), m_editor->textBytes(), size_t(m_editor->textLength())));
    m_written = true;
}

void RecoveryFile::discard()
{
    m_idle.stop();
    m_longest.stop();
    if (m_written)
        m_writer.remove();
    m_written = false;
}

void RecoveryFile::modificationChanged(bool modified)
{
    if (modified)
        edited();
    else
        discard();
}

LeftoverText::LeftoverText(QString path, RecoveredText text, int lockFd, QString lockPath)
    : m_path(std::move(path)), m_text(std::move(text)), m_lockFd(lockFd), m_lockPath(std::move(lockPath))
{
}

LeftoverText::LeftoverText(LeftoverText&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_text(std::move(other.m_text)),
      m_lockFd(std::exchange(other.m_lockFd, -1)),
      m_lockPath(std::move(other.m_lockPath))
{
}

LeftoverText::~LeftoverText()
{
    if (m_lockFd >= 0)
        close(m_lockFd);
}

void LeftoverText::remove()
{
    unlink(pathBytes(m_path).constData());
    if (m_lockFd >= 0) {
        unlink(pathBytes(m_lockPath).constData());
        close(m_lockFd);
        m_lockFd = -1;
    }
}

// Locks of programs that ended with no unsaved text left.
static void removeStaleLocks(const QDir& folder)
{
    const QStringList locks = folder.entryList({QStringLiteral("*") + QLatin1String(kLockSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : locks) {
        const QString lockPath = folder.filePath(name);
        if (QFileInfo::exists(lockPath.chopped(int(sizeof kLockSuffix - 1)) + QLatin1String(kRecoverySuffix)))
            continue;
        const int fd = lockFile(lockPath);
        if (fd < 0)
            continue;
        unlink(pathBytes(lockPath).constData());
        close(fd);
    }
}

std::vector<LeftoverText> FindLeftoverTexts()
{
    QDir folder(RecoveryFolder());
    removeStaleLocks(folder);
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*") + QLatin1String(kRecoverySuffix)},
                                                     QDir::Files | QDir::Hidden, QDir::Time);
    std::vector<LeftoverText> found;
    for (const QFileInfo& info : files) {
        const QString path = info.absoluteFilePath();
        const QString lockPath = path.chopped(int(sizeof kRecoverySuffix - 1)) + QLatin1String(kLockSuffix);
        // A program still running holds its lock.
        const int lockFd = lockFile(lockPath);
        if (lockFd < 0)
            continue;
        QByteArray bytes;
        std::optional<RecoveredText> text;
        if (readWhole(path, bytes))
            text = DecodeRecovery(bytes);
        if (!text) {
            std::fprintf(stderr, "orvane: skipped a damaged recovery file %s\n", pathBytes(path).constData());
            close(lockFd);
            continue;
        }
        found.emplace_back(path, std::move(*text), lockFd, lockPath);
    }
    return found;
}

void OfferLeftoverTexts(QWidget* parent, const std::function<void(const RecoveredText&)>& restore)
{
    for (LeftoverText& leftover : FindLeftoverTexts()) {
        const QByteArray& name = leftover.text().fileName;
        const QString shown = name.isEmpty() ? QStringLiteral("untitled") : QFile::decodeName(name);
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(kTitle),
                        QString::fromUtf8(kQuestion) + QStringLiteral("\n\n") + shown,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setDefaultButton(QMessageBox::Yes);
        AnswerRequired answerRequired;
        box.installEventFilter(&answerRequired);
        const int answer = box.exec();
        if (answer == QMessageBox::Yes) {
            restore(leftover.text());
            leftover.remove();
            return;
        }
        if (answer == QMessageBox::No)
            leftover.remove();
    }
}
