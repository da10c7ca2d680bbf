#pragma once
// The read rules of text files, applied to raw bytes as they come from the
// disk: every CR dropped, a Ctrl-Z ends the file.

#include <cstddef>

// Read in blocks that stay in cache while they are translated into the result.
constexpr size_t kReadBlock = 64 << 10;
// The translation stores 16 bytes at a time: it may write this far past its output.
constexpr size_t kSlack = 16;

// Watches the dropped CRs for one that ends no line: one with no LF after
// it, past any further CRs, whose loss a save would not write back.
struct CrWatch {
    bool open = false; // the bytes so far end in a CR
    bool lone = false; // a CR was followed by a byte other than CR or LF
    // After the last byte read: a CR at the very end ends no line either.
    bool anyLone() const { return lone || open; }
};

// Copies 'len' raw bytes from 'in' to 'out' by the read rules: CRs dropped, a
// Ctrl-Z ends the text (then 'stopped' is set). Returns the chars produced.
// The bytes before the Ctrl-Z are watched for a CR that ends no line.
size_t TranslateRead(const char* in, size_t len, char* out, bool& stopped, CrWatch& crs);
