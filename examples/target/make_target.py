#!/usr/bin/env python3
"""Draws target.bmp, the sprite of the target game beside it.

A 48 x 48 archery target, red and white rings round a gold centre, on the
game's grass colour: the screen draws bitmaps opaque, so the corners must
match the field behind them. Standard library only; it writes beside itself.
"""
import math
import os
import struct

SIZE = 48
SAMPLES = 4  # per axis, for smooth ring edges

FIELD = (0x4C, 0x8C, 0x3C)  # FIELD in main.lua
# Outer radius and colour of each ring, from the outside in.
RINGS = [
    (23.5, (0x33, 0x33, 0x33)),  # a dark rim, so the target stands out
    (22.0, (0xFF, 0xFF, 0xFF)),
    (18.0, (0xD3, 0x2F, 0x2F)),
    (14.0, (0xFF, 0xFF, 0xFF)),
    (10.0, (0xD3, 0x2F, 0x2F)),
    (6.0, (0xFF, 0xC1, 0x07)),
]


def colour_at(x, y):
    distance = math.hypot(x - SIZE / 2, y - SIZE / 2)
    colour = FIELD
    for radius, ring in RINGS:
        if distance <= radius:
            colour = ring
    return colour


def pixel(px, py):
    """The average of SAMPLES x SAMPLES points inside the pixel."""
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            for k in range(3):
                total[k] += c[k]
    return tuple(round(t / SAMPLES**2) for t in total)


def bmp(width, height, rows):
    """A 24-bit bottom-up Windows bitmap; rows are lists of (r, g, b), top first."""
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "target.bmp")
    with open(path, "wb") as f:
        f.write(bmp(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
