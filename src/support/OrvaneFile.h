#pragma once

#include "support/OrvaneString.h"

// A text file read or written whole, with DOS line ends on disk:
// writing turns each LF into CR LF; reading drops every CR and stops at Ctrl-Z (26).
//
// Writing is a safe save: OpenWrite leaves the target alone and writes into a
// temporary beside it; only a Close after every byte was written and synced
// renames the temporary over the target. Any failure, or destroying the object
// without Close, removes the temporary and keeps the old file as it was.
class OrvaneFile {
public:
    OrvaneFile() = default;
    // Closes a read stream; discards an unclosed write (the target stays untouched).
    ~OrvaneFile();

    OrvaneFile(const OrvaneFile&) = delete;
    OrvaneFile& operator=(const OrvaneFile&) = delete;
    OrvaneFile(OrvaneFile&&) = delete;
    OrvaneFile& operator=(OrvaneFile&&) = delete;

    // Both return false on failure. A stream still held is dropped first as the
    // destructor would drop it.
    bool OpenRead(const char* path);
    // Fails for a directory, a target that may not be written (including one with
    // no write bit, even for root), a non-regular file, or a directory that cannot
    // hold the temporary. A symbolic link is followed; the link itself stays.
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

private:
    struct Stream;
    void Drop();

    Stream* m_pStream = nullptr;
};
