#include "support/OrvaneFile.h"

#include "support/FileAttributes.h"
#include "support/TextModeRead.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Big enough that the write syscall, not the translation, sets the pace.
constexpr size_t kWriteBlock = 1 << 20;
constexpr int kMaxLinkHops = 40;
// Keeps ".<name>.orvane-save.XXXXXX" inside NAME_MAX for long names.
constexpr size_t kMaxTempNamePart = 200;
// Temporaries are named ".<name>" kTempMark "XXXXXX", so that one left by a
// save that was killed can be told from any other file.
constexpr char kTempMark[] = ".orvane-save.";
constexpr size_t kTempSuffix = 6;
// A left-over younger than this may belong to a save still under way.
constexpr time_t kLeftoverAge = 60;

bool CopyPath(char* dst, const char* src)
{
    const size_t len = std::strlen(src);
    if (len >= PATH_MAX)
        return false;
    std::memcpy(dst, src, len + 1);
    return true;
}

// Resolves a chain of symbolic links so the file they name is replaced, not the link.
// 'exists' tells whether the final path names something; a dangling link is
// written through to the file it names, as opening for writing would.
bool ResolveTarget(const char* path, char* out, struct stat& st, bool& exists)
{
    if (!CopyPath(out, path))
        return false;
    for (int hops = 0;; ++hops) {
        if (lstat(out, &st) != 0) {
            if (errno != ENOENT)
                return false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return true;
        }
        if (hops >= kMaxLinkHops)
            return false;
        char link[PATH_MAX];
        const ssize_t k = readlink(out, link, sizeof link - 1);
        if (k < 0)
            return false;
        link[k] = '\0';
        if (link[0] == '/') {
            std::memcpy(out, link, static_cast<size_t>(k) + 1);
            continue;
        }
        // A relative link is relative to the directory holding the link.
        const char* slash = std::strrchr(out, '/');
        const size_t dirLen = slash ? static_cast<size_t>(slash - out) + 1 : 0;
        if (dirLen + static_cast<size_t>(k) >= PATH_MAX)
            return false;
        std::memcpy(out + dirLen, link, static_cast<size_t>(k) + 1);
    }
}

void RandomSuffix(char* out, size_t len)
{
    static const char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[16];
    if (getrandom(bytes, len, GRND_NONBLOCK) != static_cast<ssize_t>(len)) {
        static std::atomic<unsigned> counter {0};
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)
            ^ (static_cast<uint64_t>(++counter) * 0x9E3779B97F4A7C15ull);
        for (size_t i = 0; i < len; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            bytes[i] = static_cast<unsigned char>(x >> 56);
        }
    }
    for (size_t i = 0; i < len; ++i)
        out[i] = kChars[bytes[i] % (sizeof kChars - 1)];
    out[len] = '\0';
}

// Writes "<dir>/.<name>.orvane-save." into tempPath and returns where the
// random part goes, or null when the name can't be made.
char* TempPrefix(const char* target, char* tempPath)
{
    const char* slash = std::strrchr(target, '/');
    const size_t dirLen = slash ? static_cast<size_t>(slash - target) + 1 : 0;
    const char* name = target + dirLen;
    size_t nameLen = std::strlen(name);
    if (nameLen == 0) {
        errno = EISDIR;
        return nullptr;
    }
    if (nameLen > kMaxTempNamePart)
        nameLen = kMaxTempNamePart;
    if (dirLen + 1 + nameLen + sizeof kTempMark + kTempSuffix >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(tempPath, target, dirLen);
    char* p = tempPath + dirLen;
    *p++ = '.';
    std::memcpy(p, name, nameLen);
    p += nameLen;
    std::memcpy(p, kTempMark, sizeof kTempMark - 1);
    return p + sizeof kTempMark - 1;
}

// Creates "<dir>/.<name>.orvane-save.XXXXXX" exclusively and locks it, so
// that other saves see it is in use. The kernel applies the umask (or a
// default ACL) to 'mode', which is what a newly made file should get.
int CreateTemp(const char* target, char* tempPath, mode_t mode)
{
    char* suffix = TempPrefix(target, tempPath);
    if (!suffix)
        return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        RandomSuffix(suffix, kTempSuffix);
        const int fd = open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            (void)flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Removes temporaries of this target left by saves that were killed: ours,
// older than a minute, and not locked by a save under way.
void RemoveLeftovers(const char* target)
{
    char prefixPath[PATH_MAX];
    char* suffix = TempPrefix(target, prefixPath);
    if (!suffix)
        return;
    *suffix = '\0';
    const char* slash = std::strrchr(prefixPath, '/');
    const char* prefix = slash ? slash + 1 : prefixPath;
    const size_t prefixLen = std::strlen(prefix);
    char dirPath[PATH_MAX];
    if (slash) {
        const size_t len = slash == prefixPath ? 1 : static_cast<size_t>(slash - prefixPath);
        std::memcpy(dirPath, prefixPath, len);
        dirPath[len] = '\0';
    } else {
        std::strcpy(dirPath, ".");
    }
    DIR* dir = opendir(dirPath);
    if (!dir)
        return;
    const int dirFd = dirfd(dir);
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix, prefixLen) != 0 || std::strlen(name) != prefixLen + kTempSuffix)
            continue;
        const int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime > kLeftoverAge
            && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, name, 0);
        close(fd);
    }
    closedir(dir);
}

bool WriteFully(int fd, const char* p, size_t len)
{
    while (len > 0) {
        const ssize_t k = write(fd, p, len);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (k == 0) {
            errno = EIO;
            return false;
        }
        p += k;
        len -= static_cast<size_t>(k);
    }
    return true;
}

void SyncDirectoryOf(const char* path)
{
    char dir[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        dir[0] = '.';
        dir[1] = '\0';
    } else {
        const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
        std::memcpy(dir, path, len);
        dir[len] = '\0';
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Only makes the rename durable; the replace itself already succeeded.
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace

int OpenRegularFileForRead(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

struct OrvaneFile::Stream {
    int fd = -1;
    bool writing = false;
    bool failed = false;
    int error = 0; // errno of the first failed write
    char* block = nullptr;
    char target[PATH_MAX] = {};
    char temp[PATH_MAX] = {};
    // Written in place: the target's own bytes, to put back if the write fails.
    bool inPlace = false;
    bool touched = false;
    char* oldBytes = nullptr;
    size_t oldSize = 0;

    ~Stream()
    {
        delete[] block;
        delete[] oldBytes;
    }
};

namespace {

bool ReadFully(int fd, char* p, size_t len)
{
    off_t at = 0;
    while (len > 0) {
        const ssize_t k = pread(fd, p, len, at);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (k == 0)
            return false;
        p += k;
        at += k;
        len -= static_cast<size_t>(k);
    }
    return true;
}

// Opens the target itself for writing and keeps its bytes first. Used where
// no temporary can be made beside it, and for a file with several names,
// which a rename would split.
bool OpenInPlace(OrvaneFile::Stream& s, const struct stat& target)
{
    s.fd = open(s.target, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (s.fd < 0)
        return false;
    struct stat st {};
    const int flags = fcntl(s.fd, F_GETFL);
    if (fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != target.st_ino || st.st_dev != target.st_dev
        || flags < 0 || fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    s.oldSize = static_cast<size_t>(st.st_size);
    s.oldBytes = new (std::nothrow) char[s.oldSize + 1];
    if (!s.oldBytes || !ReadFully(s.fd, s.oldBytes, s.oldSize))
        return false;
    s.inPlace = true;
    return true;
}

// Puts the kept bytes back after a failed in-place write. They go over
// blocks the file already had, so a full disk doesn't stop them.
bool RestoreInPlace(OrvaneFile::Stream& s)
{
    size_t done = 0;
    while (done < s.oldSize) {
        const ssize_t k = pwrite(s.fd, s.oldBytes + done, s.oldSize - done, static_cast<off_t>(done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<size_t>(k);
    }
    return ftruncate(s.fd, static_cast<off_t>(s.oldSize)) == 0 && fsync(s.fd) == 0;
}

// Gives a new temporary what the target has besides its bytes: owner, mode
// and extended attributes. false when any of them cannot be kept.
bool TakeTargetsAttributes(OrvaneFile::Stream& s, const struct stat& target)
{
    struct stat tst {};
    if (fstat(s.fd, &tst) != 0)
        return false;
    if ((tst.st_uid != target.st_uid || tst.st_gid != target.st_gid) && fchown(s.fd, target.st_uid, target.st_gid) != 0)
        return false;
    // After fchown, which may clear set-id bits; the ACL, copied last, sets
    // the group bits as its mask, which they already were.
    return fchmod(s.fd, target.st_mode & 07777) == 0 && CopyAttributes(s.target, s.fd);
}

} // namespace

OrvaneFile::~OrvaneFile()
{
    Drop();
}

void OrvaneFile::Drop()
{
    if (!m_pStream)
        return;
    if (m_pStream->inPlace && m_pStream->touched)
        (void)RestoreInPlace(*m_pStream);
    if (m_pStream->fd >= 0)
        close(m_pStream->fd);
    if (m_pStream->writing && !m_pStream->inPlace && m_pStream->temp[0])
        unlink(m_pStream->temp);
    delete m_pStream;
    m_pStream = nullptr;
}

bool OrvaneFile::OpenRead(const char* path)
{
    Drop();
    if (!path)
        return Fail(ENOENT);
    Stream* s = new (std::nothrow) Stream;
    if (!s)
        return Fail(ENOMEM);
    s->fd = OpenRegularFileForRead(path);
    if (s->fd < 0) {
        const int error = errno;
        delete s;
        return Fail(error);
    }
    m_nError = 0;
    m_pStream = s;
    return true;
}

bool OrvaneFile::OpenWrite(const char* path)
{
    Drop();
    if (!path || !*path)
        return Fail(ENOENT);
    Stream* s = new (std::nothrow) Stream;
    if (!s)
        return Fail(ENOMEM);
    s->writing = true;

    struct stat st {};
    bool exists = false;
    bool ok = ResolveTarget(path, s->target, st, exists);
    if (ok && exists) {
        // access() says yes to root for any mode; a file nobody may write stays
        // read-only for us too.
        if (S_ISDIR(st.st_mode))
            errno = EISDIR;
        else if (!S_ISREG(st.st_mode))
            errno = EINVAL;
        else if ((st.st_mode & 0222) == 0)
            errno = EACCES;
        else
            ok = faccessat(AT_FDCWD, s->target, W_OK, AT_EACCESS) == 0;
        ok = ok && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0;
    }
    if (ok)
        RemoveLeftovers(s->target);
    if (ok && exists && st.st_nlink > 1) {
        ok = OpenInPlace(*s, st);
    } else if (ok) {
        // An existing target gets its own mode back below; until then keep the
        // temporary private.
        s->fd = CreateTemp(s->target, s->temp, exists ? 0600 : 0666);
        if (s->fd >= 0 && exists && !TakeTargetsAttributes(*s, st)) {
            // What the temporary cannot take stays with the file itself.
            close(s->fd);
            s->fd = -1;
            unlink(s->temp);
        }
        if (s->fd < 0) {
            s->temp[0] = '\0';
            // A folder that takes no new file may still hold a writable one.
            ok = exists && OpenInPlace(*s, st);
        }
    }
    if (!ok) {
        const int error = errno;
        if (s->fd >= 0)
            close(s->fd);
        if (s->temp[0])
            unlink(s->temp);
        delete s;
        return Fail(error);
    }
    m_nError = 0;
    m_pStream = s;
    return true;
}

bool OrvaneFile::Fail(int error)
{
    m_nError = error != 0 ? error : EIO;
    return false;
}

bool OrvaneFile::Close()
{
    if (!m_pStream)
        return false;
    Stream* s = m_pStream;
    m_pStream = nullptr;
    bool ok = true;
    // The first failure's reason is the one to tell.
    int error = s->error;
    auto failed = [&error] {
        if (error == 0)
            error = errno;
        return false;
    };
    if (!s->writing) {
        ok = close(s->fd) == 0 || failed();
    } else if (s->inPlace) {
        const off_t end = lseek(s->fd, 0, SEEK_CUR);
        ok = (!s->failed || failed()) && ((end >= 0 && ftruncate(s->fd, end) == 0 && fsync(s->fd) == 0) || failed());
        if (!ok && s->touched)
            (void)RestoreInPlace(*s);
        if (close(s->fd) != 0 && errno != EINTR)
            ok = failed();
    } else {
        ok = (!s->failed || failed()) && (fsync(s->fd) == 0 || failed());
        // Linux frees the descriptor even on EINTR, and fsync already succeeded.
        if (close(s->fd) != 0 && errno != EINTR)
            ok = failed();
        if (ok && rename(s->temp, s->target) != 0)
            ok = failed();
        if (ok)
            SyncDirectoryOf(s->target);
        else
            unlink(s->temp);
    }
    delete s;
    if (!ok)
        return Fail(error);
    m_nError = 0;
    return true;
}

int OrvaneFile::ReadAll(OrvaneString& s)
{
    m_losses = Losses {};
    if (!m_pStream || m_pStream->writing)
        return -1;
    struct stat st {};
    if (fstat(m_pStream->fd, &st) != 0 || st.st_size < 0) {
        Fail(errno);
        return -1;
    }
    if (st.st_size >= INT32_MAX) {
        Fail(EFBIG);
        return -1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char* buf = new (std::nothrow) char[size + 1 + kSlack];
    if (!buf) {
        Fail(ENOMEM);
        return -1;
    }

    const size_t blockSize = size < kReadBlock ? size : kReadBlock;
    char* block = new (std::nothrow) char[blockSize + kSlack]();
    if (!block) {
        delete[] buf;
        Fail(ENOMEM);
        return -1;
    }
    size_t got = 0;
    size_t n = 0;
    bool stopped = false;
    CrWatch crs;
    while (got < size && !stopped) {
        const size_t want = size - got < blockSize ? size - got : blockSize;
        const ssize_t k = read(m_pStream->fd, block, want);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (k == 0)
            break;
        n += TranslateRead(block, static_cast<size_t>(k), buf + n, stopped, crs);
        size_t kept = static_cast<size_t>(k);
        if (stopped) {
            kept = static_cast<size_t>(static_cast<const char*>(std::memchr(block, 26, kept)) - block);
            m_losses.ctrlZ = got + kept + 1 < size;
        }
        // While the block is still in cache.
        m_losses.nul = m_losses.nul || std::memchr(block, 0, kept) != nullptr;
        got += static_cast<size_t>(k);
    }
    delete[] block;
    m_losses.loneCr = crs.anyLone();

    // The string takes the buffer as its body instead of a copy of (buf, n) made by
    // the counted constructor; it reads the same, up to the first NUL. The copy
    // would cost as much as the whole read again.
    std::memset(buf + n, 0, size + 1 + kSlack - n);
    if (!s.AdoptData(buf)) {
        delete[] buf;
        Fail(ENOMEM);
        return -1;
    }
    m_nError = 0;
    return static_cast<int>(n);
}

int OrvaneFile::Write(const OrvaneString& s)
{
    if (!m_pStream || !m_pStream->writing || m_pStream->failed)
        return -1;
    Stream& st = *m_pStream;
    const int32_t len = s.Length();
    if (!st.block) {
        st.block = new (std::nothrow) char[kWriteBlock];
        if (!st.block) {
            st.failed = true;
            st.error = ENOMEM;
            m_nError = ENOMEM;
            return -1;
        }
    }

    const char* p = s.c_str();
    const char* end = p + len;
    size_t used = 0;
    auto flush = [&]() {
        st.touched = true;
        if (!WriteFully(st.fd, st.block, used)) {
            st.failed = true;
            st.error = errno;
            m_nError = errno;
        }
        used = 0;
        return !st.failed;
    };
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* segEnd = lf ? lf : end;
        while (p < segEnd) {
            if (used == kWriteBlock && !flush())
                return -1;
            size_t k = static_cast<size_t>(segEnd - p);
            if (k > kWriteBlock - used)
                k = kWriteBlock - used;
            std::memcpy(st.block + used, p, k);
            used += k;
            p += k;
        }
        if (lf) {
            if (kWriteBlock - used < 2 && !flush())
                return -1;
            st.block[used++] = '\r';
            st.block[used++] = '\n';
            p = lf + 1;
        }
    }
    // Nothing stays buffered, so the result tells whether the bytes reached the file.
    if (used > 0 && !flush())
        return -1;
    return len;
}

int OrvaneFile::Puts(const OrvaneString& s)
{
    // Length() already stops at the NUL, so both put the same bytes in the file.
    return Write(s);
}

bool OrvaneFile::WriteBytes(const char* data, size_t length)
{
    if (!m_pStream || !m_pStream->writing || m_pStream->failed)
        return false;
    m_pStream->touched = true;
    if (!WriteFully(m_pStream->fd, data, length)) {
        m_pStream->failed = true;
        m_pStream->error = errno;
        m_nError = errno;
    }
    return !m_pStream->failed;
}
