#!/usr/bin/env python3
"""Draws star.bmp, the sprite of the example game main.lua.

A 32 x 32 gold star with a small face, on the game's night-sky colour: the
screen draws bitmaps opaque, so the corners must match the sky behind them.
Standard library only; run it from any folder, it writes beside itself.
"""
import math
import os
import struct

SIZE = 32
SAMPLES = 4  # per axis, for smooth edges

SKY = (0x0B, 0x16, 0x33)      # SKY in main.lua
GLOW = (0x3A, 0x3A, 0x4A)     # faint halo around the star
EDGE = (0xF2, 0x8C, 0x1F)     # orange rim
GOLD = (0xFF, 0xD2, 0x3F)     # body
SHINE = (0xFF, 0xF4, 0xB8)    # highlight towards the top left
FACE = (0x5A, 0x2E, 0x0E)     # eyes and smile

CENTRE = (SIZE / 2, SIZE / 2 + 1)
OUTER, INNER = 15.5, 6.6


def star_points(outer, inner):
    points = []
    for i in range(10):
        radius = outer if i % 2 == 0 else inner
        angle = -math.pi / 2 + i * math.pi / 5
        points.append((CENTRE[0] + radius * math.cos(angle), CENTRE[1] + radius * math.sin(angle)))
    return points


def inside(polygon, x, y):
    hit = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def mix(a, b, t):
    return tuple(round(a[k] + (b[k] - a[k]) * t) for k in range(3))


def colour_at(x, y, rim, body):
    """The colour of one sample point; None where the sky shows."""
    if inside(body, x, y):
        # Shine fades from the top left of the body.
        t = max(0.0, 1.0 - math.hypot(x - 12.5, y - 11.0) / 9.0)
        c = mix(GOLD, SHINE, t * 0.8)
        eyes = [(12.8, 15.2), (19.2, 15.2)]
        if any(math.hypot(x - ex, y - ey) < 1.35 for ex, ey in eyes):
            return FACE
        # A smile: a thin arc below the eyes.
        d = math.hypot(x - 16.0, y - 16.6)
        if 3.1 < d < 4.3 and y > 18.2:
            return FACE
        return c
    if inside(rim, x, y):
        return EDGE
    return None


def render():
    rim = star_points(OUTER, INNER)
    body = star_points(OUTER - 1.8, INNER - 1.0)
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            total = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    c = colour_at(x, y, rim, body)
                    if c is None:
                        continue
                    covered += 1
                    for k in range(3):
                        total[k] += c[k]
            n = SAMPLES * SAMPLES
            # The sky, with a soft glow near the star.
            glow = max(0.0, 1.0 - math.hypot(px + 0.5 - CENTRE[0], py + 0.5 - CENTRE[1]) / 16.5)
            back = mix(SKY, GLOW, glow * glow * 0.6)
            if covered == 0:
                row.append(back)
            else:
                star = tuple(total[k] / covered for k in range(3))
                row.append(mix(back, star, covered / n))
        pixels.append(row)
    return pixels


def bmp_bytes(pixels):
    height, width = len(pixels), len(pixels[0])
    stride = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line + b'\0' * (stride - len(line))
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset) + header + bytes(data)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'star.bmp')
    with open(out, 'wb') as f:
        f.write(bmp_bytes(render()))


if __name__ == '__main__':
    main()
