/*
 * Copies extended attributes from a path to an open descriptor: lists the names, then reads and
 * sets one value at a time, stopping at the first failure other than a vanished attribute.
 */
#include "support/FileAttributes.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <sys/types.h>
#include <sys/xattr.h>

bool CopyAttributes(const char* from, int toFd)
{
    ssize_t size = listxattr(from, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    if (size == 0)
        return true;
    char* names = new (std::nothrow) char[static_cast<size_t>(size)];
    if (!names)
        return false;
    size = listxattr(from, names, static_cast<size_t>(size));
    bool ok = size >= 0;
    // Names are NUL-terminated and back to back: after "user.a" at 0 the next starts at 7.
    for (ssize_t at = 0; ok && at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char* name = names + at;
        const ssize_t length = getxattr(from, name, nullptr, 0);
        if (length < 0) {
            ok = errno == ENODATA; // gone meanwhile
            continue;
        }
        char* value = new (std::nothrow) char[static_cast<size_t>(length) + 1];
        if (!value) {
            ok = false;
            continue;
        }
        const ssize_t got = getxattr(from, name, value, static_cast<size_t>(length));
        // Uses the size now read, since the value may have shrunk after it was measured.
        ok = got >= 0 && fsetxattr(toFd, name, value, static_cast<size_t>(got), 0) == 0;
        delete[] value;
    }
    delete[] names;
    return ok;
}
