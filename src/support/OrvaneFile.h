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
// The temporary takes the target's mode, owner (where the process may give
// it) and extended attributes, ACLs among them, before the rename.
//
// Where the rename would not do, the target is written in place instead, its
// old bytes kept in memory and put back on any failure: a target with more
// than one hard link (every name keeps seeing one file), a writable target in
// a folder that takes no new file, and a target whose extended attributes the
// temporary cannot take.
class OrvaneFile {
public:
    struct Stream; // defined in the source file

    // What the text-mode rules of the last ReadAll dropped, so that a save
    // would not give the same bytes back. A CR before a line end is not
    // counted: the save writes a line end again.
    struct Losses {
        bool loneCr = false;   // a CR with no line end after it
        bool nul = false;      // a NUL, which ends the text
        bool ctrlZ = false;    // a Ctrl-Z with bytes after it
        bool any() const { return loneCr || nul || ctrlZ; }
    };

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
    // when no read stream is held, memory runs out or the file is too large
    // for the count (2 GiB or more; Error() is then EFBIG).
    int ReadAll(OrvaneString& s);
    const Losses& ReadLosses() const { return m_losses; }
    // Both write s up to its NUL, pass every byte to the file before returning, and
    // return its Length, or -1 if any byte could not be written. After a failure
    // every later write and Close fail too.
    int Write(const OrvaneString& s);
    int Puts(const OrvaneString& s);
    // Writes the bytes exactly as given, NULs and all; false on failure,
    // which sticks as above.
    bool WriteBytes(const char* data, size_t length);

    // The system's error number of the last failure of an open, a read, a
    // write or a close; 0 when none failed.
    int Error() const { return m_nError; }

private:
    void Drop();
    bool Fail(int error);

    Stream* m_pStream = nullptr;
    int m_nError = 0;
    Losses m_losses;
};
