/*
 * Reads a file's metadata into a stamp whose inode and device also tell whether two paths reach
 * one file; failure yields an unknown stamp.
 */
#include "editor/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

FileStamp StampOf(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    FileStamp stamp;
    stamp.known = true;
    stamp.size = int64_t(st.st_size);
    stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = uint64_t(st.st_ino);
    stamp.device = uint64_t(st.st_dev);
    return stamp;
}
