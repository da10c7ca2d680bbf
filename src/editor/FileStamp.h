#pragma once
// What a file on disk was when the editor last read or wrote it, so that a
// save can tell whether another program changed it meanwhile.

#include <QString>

#include <cstdint>

struct FileStamp {
    bool known = false; // false: no file to compare with
    int64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    uint64_t device = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file the path names now (through links); unknown when
// there is none.
FileStamp StampOf(const QString& path);
