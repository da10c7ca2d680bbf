/*
 * Finds the records that ended programs left in the folder and hands them out one at a time. The
 * finder's constructor opens the folder, sweeps out stray locks and half-written files, then lists
 * the base names of the records, newest first. take() locks one base, checks the record's header
 * before reading the rest, and passes the lock on to the LeftoverText it returns. That object
 * holds the lock until it is destroyed or remove() deletes the record. It borrows the finder's
 * folder descriptor, so remove() needs the finder to be still alive.
 */
#include "editor/RecoveryLeftovers.h"

#include "editor/RecoveryFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The editor holds no more than this; a larger record is damaged.
constexpr qulonglong kMaxText = INT32_MAX - 1;
constexpr qulonglong kMaxName = PATH_MAX;

struct Entry {
    QByteArray name;
    timespec modified {};
};

// The name must be longer than the suffix: a file called just ".lock" has no base and is passed
// over.
bool hasSuffix(const QByteArray& name, const char* suffix) { return name.endsWith(suffix) && name.size() > qsizetype(std::strlen(suffix)); }
QByteArray withoutSuffix(const QByteArray& name, const char* suffix) { return name.chopped(qsizetype(std::strlen(suffix))); }

// The folder's entries of one of our kinds, read through its descriptor.
std::vector<Entry> entries(int folderFd)
{
    std::vector<Entry> found;
    // closedir() also closes the descriptor it works on, so it gets a duplicate and the caller's
    // stays open.
    const int fd = dup(folderFd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return found;
    }
    // A duplicate shares the position of the last listing.
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (hasSuffix(name, kRecoverySuffix) || hasSuffix(name, kLockSuffix) || hasSuffix(name, kWritingSuffix))
            found.push_back({name, {}});
    }
    closedir(dir);
    return found;
}

bool exists(int folderFd, const QByteArray& name)
{
    struct stat st {};
    return fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void skipped(const QByteArray& base, const char* what, const char* why)
{
    std::fprintf(stderr, "orvane: skipped %s %s/%s%s: %s\n", what, RecoveryFolder().toLocal8Bit().constData(),
                 base.constData(), kRecoverySuffix, why);
}
void damaged(const QByteArray& base, const char* why) { skipped(base, "a damaged recovery file", why); }

bool readAt(int fd, char* p, size_t length, off_t at)
{
    // pread may deliver less than asked, so each round goes on where the last one stopped.
    // Reaching the end of the file too early is a failure, as when the file shrank after its size
    // was taken.
    while (length > 0) {
        const ssize_t k = pread(fd, p, length, at);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        at += k;
        length -= size_t(k);
    }
    return true;
}

// The header from the record's first bytes alone.
std::optional<RecoveryHeader> readHeader(int fd, off_t size)
{
    char start[kMaxRecoveryHeader];
    // A record shorter than the buffer is read whole; asking for the full buffer would make
    // readAt() fail at its end.
    const size_t length = size_t(std::min<off_t>(size, kMaxRecoveryHeader));
    if (!readAt(fd, start, length, 0))
        return std::nullopt;
    return DecodeRecoveryHeader(QByteArrayView(start, qsizetype(length)));
}

} // namespace

LeftoverText::LeftoverText(int folderFd, QByteArray base, RecoveredText text, QDateTime lastEdit, int lockFd)
    : m_folderFd(folderFd), m_base(std::move(base)), m_text(std::move(text)), m_lastEdit(std::move(lastEdit)),
      m_lockFd(lockFd)
{
}

// The lock moves along with the text. The source is left with -1, so its destructor closes nothing
// and the lock keeps a single owner.
LeftoverText::LeftoverText(LeftoverText&& other) noexcept
    : m_folderFd(other.m_folderFd),
      m_base(std::move(other.m_base)),
      m_text(std::move(other.m_text)),
      m_lastEdit(std::move(other.m_lastEdit)),
      m_lockFd(std::exchange(other.m_lockFd, -1))
{
}

// Without remove() both files stay in the folder. Closing frees the lock, so the record can be
// taken again later.
LeftoverText::~LeftoverText()
{
    if (m_lockFd >= 0)
        close(m_lockFd);
}

// The record goes first, while the lock still keeps other programs from taking it, and the lock's
// name goes before its descriptor is closed.
void LeftoverText::remove()
{
    (void)unlinkat(m_folderFd, (m_base + kRecoverySuffix).constData(), 0);
    if (m_lockFd >= 0) {
        (void)unlinkat(m_folderFd, (m_base + kLockSuffix).constData(), 0);
        close(m_lockFd);
        m_lockFd = -1;
    }
}

LeftoverFinder::LeftoverFinder()
{
    QString problem;
    m_folderFd = OpenRecoveryFolder(problem);
    if (m_folderFd < 0) {
        std::fprintf(stderr, "orvane: recovery files are not read or kept: %s\n", problem.toLocal8Bit().constData());
        return;
    }
    sweep();
    list();
}

LeftoverFinder::~LeftoverFinder()
{
    if (m_folderFd >= 0)
        close(m_folderFd);
}

void LeftoverFinder::sweep()
{
    for (const Entry& entry : entries(m_folderFd)) {
        const bool lock = hasSuffix(entry.name, kLockSuffix);
        const bool writing = hasSuffix(entry.name, kWritingSuffix);
        if (!lock && !writing)
            continue;
        const QByteArray base = withoutSuffix(entry.name, lock ? kLockSuffix : kWritingSuffix);
        const bool hasRecord = exists(m_folderFd, base + kRecoverySuffix);
        // A lock with its record stays for the record's offer.
        if (lock && hasRecord)
            continue;
        // Getting the lock shows that no running program holds this base. The call makes the lock
        // file if there is none, as for a lone ".writing" file, so it is removed again below
        // unless a record remains.
        const int lockFd = LockRecoveryName(m_folderFd, base + kLockSuffix);
        if (lockFd < 0)
            continue; // its program still runs
        // What a killed write left, and locks of programs that ended with nothing unsaved.
        if (writing)
            (void)unlinkat(m_folderFd, entry.name.constData(), 0);
        if (!hasRecord)
            (void)unlinkat(m_folderFd, (base + kLockSuffix).constData(), 0);
        close(lockFd);
    }
}

void LeftoverFinder::list()
{
    std::vector<Entry> records;
    for (Entry& entry : entries(m_folderFd)) {
        // A record that vanished after the listing fails fstatat and is left out.
        struct stat st {};
        if (!hasSuffix(entry.name, kRecoverySuffix)
            || fstatat(m_folderFd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.modified = st.st_mtim;
        records.push_back(std::move(entry));
    }
    std::sort(records.begin(), records.end(), [](const Entry& a, const Entry& b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec > b.modified.tv_sec
                                                      : a.modified.tv_nsec > b.modified.tv_nsec;
    });
    for (const Entry& entry : records)
        m_bases.push_back(withoutSuffix(entry.name, kRecoverySuffix));
}

std::optional<LeftoverText> LeftoverFinder::take(const QByteArray& base) const
{
    if (m_folderFd < 0)
        return std::nullopt;
    const int lockFd = LockRecoveryName(m_folderFd, base + kLockSuffix);
    if (lockFd < 0)
        return std::nullopt; // a program still running holds its lock
    std::optional<LeftoverText> found;
    // O_NONBLOCK keeps the open from hanging on a FIFO of this name, and O_NOFOLLOW refuses a
    // symbolic link. The S_ISREG test then turns away whatever else is not a regular file.
    const int fd = openat(m_folderFd, (base + kRecoverySuffix).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    std::optional<RecoveryHeader> header;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        damaged(base, "not a file that can be read");
    } else if (st.st_uid != geteuid()) {
        // Planted by another user: its file name would send our save there.
        skipped(base, "the recovery file", "it belongs to another user");
    } else if (header = readHeader(fd, st.st_size); !header || header->recordLength() != qulonglong(st.st_size)
               || header->textLength > kMaxText || header->nameLength > kMaxName) {
        // The header alone tells, however large the file.
        damaged(base, "its header does not match its size");
    } else {
        // Both lengths have passed their limits by now, so a damaged header cannot ask for buffers
        // larger than kMaxName and kMaxText.
        RecoveredText text;
        text.fileName.resize(qsizetype(header->nameLength));
        text.text.resize(qsizetype(header->textLength));
        // The name follows the header and the text follows the name: with a header of 40 bytes and
        // a name of 12, the text starts at 52.
        const off_t nameAt = header->headerLength;
        const off_t textAt = nameAt + off_t(header->nameLength);
        if (readAt(fd, text.fileName.data(), size_t(header->nameLength), nameAt)
            && readAt(fd, text.text.data(), size_t(header->textLength), textAt))
            found.emplace(m_folderFd, base, std::move(text), QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec), lockFd);
        else
            damaged(base, "it cannot be read");
    }
    if (fd >= 0)
        close(fd);
    // On success the lock now belongs to the result and must stay open. On failure it is given up
    // here, but the record itself is left on disk.
    if (!found) {
        // Made by us, held by us: nobody else needs it.
        (void)unlinkat(m_folderFd, (base + kLockSuffix).constData(), 0);
        close(lockFd);
    }
    return found;
}
