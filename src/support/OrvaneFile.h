#pragma once

#include "support/OrvaneString.h"

#include <cstddef>

// Opens a file for reading without waiting on it: a FIFO, a device or a
// directory would block the open or hold no text, so they fail at once
// (errno EISDIR for a directory, EINVAL for the others). The descriptor is
// blocking again on return; -1 on failure.
int OpenRegularFileForRead(const char* path);

// A text file read or written whole, with DOS line ends on disk:
// writing turns each LF into CR LF; reading drops every CR and stops at Ctrl-Z (26).
//
// Writing is a safe save: OpenWrite leaves the target alone and writes into a
// temporary ".<name>.orvane-save.XXXXXX" beside it; only a Close after every
// byte was written and synced renames the temporary over the target. Any
// failure, or destroying the object without Close, removes the temporary and
// keeps the old file as it was. Such temporaries of the same target that a
// killed save left (older than a minute, not in use) are removed first.
//
// Where the rename would not do, the target is written in place instead, its
// old bytes kept in memory and put back on any failure: a target with more
// than one hard link (every name keeps seeing one file), and a writable
// target in a folder that takes no new file.
class OrvaneFile {
public:
    struct Stream; // defined in the source file

    OrvaneFile() = default;
    // Closes a read stream; discards an unclosed write (the target stays untouched).
    ~OrvaneFile();

    OrvaneFile(const OrvaneFile&) = delete;
    OrvaneFile& operator=(const OrvaneFile&) = delete;
    OrvaneFile(OrvaneFile&&) = delete;
    OrvaneFile& operator=(OrvaneFile&&) = delete;

    // Both return false on failure. A stream still held is dropped first as the
    // destructor would drop it. Only a regular file can be read.
    bool OpenRead(const char* path);
    // Fails for a directory, a target that may not be written (including one with
    // no write bit, even for root), a non-regular file, or a new file in a
    // directory that cannot hold it. A symbolic link is followed; the link
    // itself stays.
    bool OpenWrite(const char* path);
    bool IsOpen() const { return m_pStream != nullptr; }

    // false when no stream is held. For a write stream, true means the target now
    // holds exactly the bytes written.
    bool Close();

    // Reads the whole file into s and returns the chars obtained after translation;
    // a NUL in the file ends s there although the count goes on. -1 (s unchanged)
    // when no read stream is held or memory runs out.
    int ReadAll(OrvaneString& s);
    // Both write s up to its NUL, pass every byte to the file before returning, and
    // return its Length, or -1 if any byte could not be written. After a failure
    // every later write and Close fail too.
    int Write(const OrvaneString& s);
    int Puts(const OrvaneString& s);
    // Writes the bytes exactly as given, NULs and all; false on failure,
    // which sticks as above.
    bool WriteBytes(const char* data, size_t length);

private:
    void Drop();

    Stream* m_pStream = nullptr;
};
