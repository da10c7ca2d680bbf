/*
 * Carries out recovery writes and removals on one background thread. write() and remove() put a
 * job in the single slot m_pending and wake run(), which takes it out under the mutex and does the
 * file work unlocked. wait() sleeps until the slot is empty and no job is in hand. A record is
 * written under a temporary name, synced, then renamed into place.
 */
#include "editor/RecoveryWriter.h"

#include "editor/RecoveryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeFully(int fd, const char* p, size_t length)
{
    while (length > 0) {
        const ssize_t k = ::write(fd, p, length);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            // A return of 0 sets no errno, yet the caller reads the reason from there.
            if (k == 0)
                errno = EIO;
            return false;
        }
        p += k;
        length -= size_t(k);
    }
    return true;
}

} // namespace

// m_thread is the last member declared, so the mutex, conditions and flags that run() uses exist
// before the thread starts.
RecoveryWriter::RecoveryWriter(Report report) : m_report(std::move(report)), m_thread([this] { run(); }) {}

RecoveryWriter::~RecoveryWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void RecoveryWriter::write(const QByteArray& base, QByteArray record)
{
    {
        std::lock_guard lock(m_mutex);
        // One slot serves all names, so this also replaces a waiting job for another base.
        m_pending = Job{base, std::move(record)};
    }
    m_wake.notify_one();
}

void RecoveryWriter::remove(const QByteArray& base)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = Job{base, std::nullopt};
    }
    m_wake.notify_one();
}

void RecoveryWriter::wait()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_pending && !m_busy; });
}

void RecoveryWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stop; });
        // Stopping counts only once the slot is empty, so a job left waiting at destruction is
        // still done.
        if (!m_pending)
            return;
        const Job job = std::move(*m_pending);
        m_pending.reset();
        m_busy = true;
        // Requests can come in during slow disk work; m_busy tells wait() that the job taken out
        // is not finished.
        lock.unlock();
        carryOut(job);
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

void RecoveryWriter::carryOut(const Job& job)
{
    QString problem;
    const int folderFd = OpenRecoveryFolder(problem);
    if (folderFd >= 0) {
        if (job.record)
            problem = writeRecord(folderFd, job);
        else
            (void)unlinkat(folderFd, (job.base + kRecoverySuffix).constData(), 0);
        close(folderFd);
    }
    if (!job.record)
        return;
    if (!problem.isEmpty() && problem != m_lastProblem)
        std::fprintf(stderr, "orvane: cannot write the recovery file: %s\n", problem.toLocal8Bit().constData());
    // A success stores an empty reason, so the same problem is printed again if it returns later.
    m_lastProblem = problem;
    if (m_report)
        m_report(problem);
}

QString RecoveryWriter::writeRecord(int folderFd, const Job& job)
{
    const QByteArray temporary = job.base + kWritingSuffix;
    const QByteArray record = job.base + kRecoverySuffix;
    // Never through a link: the folder is checked, but not every name in it.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folderFd, temporary.constData(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Ours, from a write that failed before it could remove it.
        (void)unlinkat(folderFd, temporary.constData(), 0);
        fd = openat(folderFd, temporary.constData(), flags, 0600);
    }
    if (fd < 0)
        return systemReason(errno);
    int error = 0;
    // Synced before the rename, so that the record's name does not come to stand for data still
    // missing from the disk after a crash.
    if (!writeFully(fd, job.record->constData(), size_t(job.record->size())) || fsync(fd) != 0)
        error = errno;
    // The first error is the one kept; an interrupted close is no failure, as the data is already
    // synced.
    if (close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    // The old record or the new, never half of one.
    if (error == 0 && renameat(folderFd, temporary.constData(), folderFd, record.constData()) != 0)
        error = errno;
    if (error != 0) {
        (void)unlinkat(folderFd, temporary.constData(), 0);
        return systemReason(error);
    }
    (void)fsync(folderFd);
    return {};
}
