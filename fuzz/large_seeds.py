#!/usr/bin/env python3
"""Writes seeds past the file code's block sizes, too big to keep in the
repository: libFuzzer grows its inputs a few bytes at a time and would not
reach a 64 KiB read block or a 1 MiB write block in a run of minutes.

    large_seeds.py TARGET FOLDER

Writes nothing for targets that read no files.
"""

import os
import sys

READ_BLOCK = 64 << 10
WRITE_BLOCK = 1 << 20


def at(size, fill, marks):
    """`size` bytes of `fill` repeated, with the bytes of `marks` put at
    their offsets."""
    data = bytearray((fill * (size // len(fill) + 1))[:size])
    for offset, text in marks.items():
        data[offset:offset + len(text)] = text
    return bytes(data)


def readall_seeds():
    lines = b"print(1)\r\n"
    return {
        # A CR LF pair split by the read block.
        "crlf_across_block": at(READ_BLOCK + 300, lines, {READ_BLOCK - 1: b"\r\n"}),
        # Ctrl-Z as the first byte of the second block, and a NUL before it.
        "ctrlz_at_block": at(2 * READ_BLOCK, lines, {READ_BLOCK - 7: b"\0", READ_BLOCK: b"\x1a"}),
        # A run of CRs across the block.
        "crs_across_block": at(READ_BLOCK + 64, b"x", {READ_BLOCK - 32: b"\r" * 64}),
    }


def editor_seeds():
    return {
        # Every LF becomes CR LF when written: one pair split by the write block.
        "lf_at_write_block": at(WRITE_BLOCK + 10, b"x", {WRITE_BLOCK - 1: b"\n"}),
        # Short lines, so the output is half as long again as the text.
        "short_lines": at(WRITE_BLOCK - 4096, b"a = 1\n", {}),
    }


SEEDS = {"fuzz_readall": readall_seeds, "fuzz_editor": editor_seeds}


def main():
    target, folder = sys.argv[1], sys.argv[2]
    if target not in SEEDS:
        return 0
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS[target]().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
