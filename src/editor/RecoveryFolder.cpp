/*
 * Locates, opens and checks the folder of the records, and takes locks in it by name.
 * LockRecoveryName() works on the descriptor that OpenRecoveryFolder() returns, so the lock is
 * made in the very folder that was checked, even if the path has since come to mean another. Both
 * return -1 on failure; otherwise the caller owns the descriptor and must close it.
 */
#include "editor/RecoveryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kRecoverySuffix[] = ".recovery";
const char kLockSuffix[] = ".lock";
const char kWritingSuffix[] = ".writing";

namespace {
// A lock removed between open and flock is made anew this often at most.
constexpr int kLockAttempts = 8;
} // namespace

QString RecoveryFolder()
{
    // XDG base directories: a relative value is to be ignored.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/orvane");
}

int OpenRecoveryFolder(QString& problem)
{
    const QString folder = RecoveryFolder();
    const QByteArray path = QFile::encodeName(folder);
    // Makes the parents only. The folder itself comes from mkdir so that it starts out private,
    // and a failure there, such as its already existing, is left for open to judge.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    (void)mkdir(path.constData(), 0700);
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP || errno == ENOTDIR
            ? folder + QStringLiteral(" is not a folder of its own (a symbolic link?)")
            : folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // Write permission for group or others refuses the folder, while other extra bits are taken
    // away: 0755 is changed to 0700, but 0775 is refused.
    struct stat st {};
    if (fstat(fd, &st) != 0)
        problem = folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    else if (st.st_uid != geteuid())
        problem = folder + QStringLiteral(" belongs to another user");
    else if ((st.st_mode & 022) != 0)
        problem = folder + QStringLiteral(" may be written by others");
    else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
        problem = folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (!problem.isEmpty()) {
        close(fd);
        return -1;
    }
    return fd;
}

int LockRecoveryName(int folderFd, const QByteArray& name)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        // Does not wait for a holder. The lock belongs to this open file, so a second attempt
        // within the same program fails too.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        // Removed or replaced between our open and flock: the lock is not ours.
        close(fd);
    }
    return -1;
}
