#pragma once
// The read rules of text files, applied to raw bytes as they come from the
// disk: every CR dropped, a Ctrl-Z ends the file.

#include <cstddef>

// Read in blocks that stay in cache while they are translated into the result.
constexpr size_t kReadBlock = 64 << 10;
// The translation stores 16 bytes at a time: it may write this far past its output.
constexpr size_t kSlack = 16;

// Copies 'len' raw bytes from 'in' to 'out' by the read rules: CRs dropped, a
// Ctrl-Z ends the text (then 'stopped' is set). Returns the chars produced.
size_t TranslateRead(const char* in, size_t len, char* out, bool& stopped);

// Whether a CR of these raw bytes has no LF after it (past any further CRs),
// so that the save would not write it back. 'open' carries a run of CRs at
// the end of one block over to the next.
bool HasLoneCr(const char* in, size_t len, bool& open);
