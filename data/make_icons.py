#!/usr/bin/env python3
"""Draws Orvane's icon: icons/hicolor/scalable/apps/orvane.svg and the PNG
sizes beside it (16 to 256 pixels), from one list of shapes.

The picture: a night-blue screen under the editor's silver toolbar with its
red RUN button, a golden crescent moon (Lua is Portuguese for moon) with a
star, and the cream output pane with a blue and a red line. The smallest
sizes leave out the toolbar buttons and the pane's lines, which would only
blur there.

Needs ImageMagick's convert for the PNGs (it cannot read the SVG here, so
the same shapes are drawn with its own primitives). Run it from anywhere;
it writes beside itself. The outputs are kept in the repository.
"""
import math
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "icons", "hicolor")
SIZES = [16, 32, 48, 64, 128, 256]
UNIT = 256  # the shapes' own coordinates
SCALE = 4  # PNGs are drawn this much larger, then shrunk, for smooth edges

NIGHT = "#14214A"
SILVER = "#C0C0C0"
RED = "#E53935"
GREY = "#7A7A7A"
GOLD = "#FFD23F"
WHITE = "#FFFFFF"
CREAM = "#FFFBF0"
BLUE = "#0000FF"


def crescent(cx, cy, r, cut_dx, cut_dy, cut_r, steps=96):
    """The points of a crescent: the circle (cx, cy, r) without the circle
    moved by (cut_dx, cut_dy) with radius cut_r."""
    ox, oy = cx + cut_dx, cy + cut_dy
    points = []
    # The outer rim, where it lies outside the cutting circle.
    for i in range(steps + 1):
        a = 2 * math.pi * i / steps
        x, y = cx + r * math.cos(a), cy + r * math.sin(a)
        if math.hypot(x - ox, y - oy) >= cut_r:
            points.append((a, x, y))
    # Start just after the gap, so the rim runs in one piece.
    angles = [p[0] for p in points]
    gap = max(range(len(angles)), key=lambda i: (angles[i] - angles[i - 1]) % (2 * math.pi))
    rim = [(x, y) for _, x, y in points[gap:] + points[:gap]]
    # Back along the cutting circle, inside the outer one.
    (x0, y0), (x1, y1) = rim[-1], rim[0]
    a_from = math.atan2(y0 - oy, x0 - ox)
    a_to = math.atan2(y1 - oy, x1 - ox)
    sweep = (a_to - a_from) % (2 * math.pi)
    if sweep > math.pi:
        sweep -= 2 * math.pi
    inner = []
    for i in range(1, steps):
        a = a_from + sweep * i / steps
        inner.append((ox + cut_r * math.cos(a), oy + cut_r * math.sin(a)))
    return rim + inner


def rounded_top(x0, y0, x1, y1, r, steps=24):
    """A box whose two top corners are rounded with radius r."""
    points = [(x0, y1)]
    for i in range(steps + 1):
        a = math.pi + (math.pi / 2) * i / steps
        points.append((x0 + r + r * math.cos(a), y0 + r + r * math.sin(a)))
    for i in range(steps + 1):
        a = 1.5 * math.pi + (math.pi / 2) * i / steps
        points.append((x1 - r + r * math.cos(a), y0 + r + r * math.sin(a)))
    points.append((x1, y1))
    return points


def star(cx, cy, outer, inner, points=5):
    result = []
    for i in range(points * 2):
        radius = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / points
        result.append((cx + radius * math.cos(a), cy + radius * math.sin(a)))
    return result


def shapes(detail):
    """("round", colour, x0, y0, x1, y1, radius) and ("polygon", colour, points)."""
    s = [
        ("round", NIGHT, 8, 8, 248, 248, 44),
        ("polygon", SILVER, rounded_top(8, 8, 248, 72, 44)),
        ("polygon", GOLD, crescent(112, 134, 62, 30, -22, 54)),
        ("polygon", WHITE, star(178, 112, 20, 8)),
        ("round", CREAM, 28, 190, 228, 228, 8),
    ]
    if detail:
        s += [
            ("round", RED, 26, 28, 86, 54, 10),
            ("round", GREY, 98, 36, 138, 46, 5),
            ("round", GREY, 150, 36, 190, 46, 5),
            ("round", BLUE, 42, 200, 160, 207, 3),
            ("round", RED, 42, 212, 120, 219, 3),
        ]
    return s


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (UNIT, UNIT, UNIT, UNIT),
             "  <title>Orvane</title>"]
    for shape in shapes(True):
        if shape[0] == "round":
            _, colour, x0, y0, x1, y1, r = shape
            parts.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
                         % (x0, y0, x1 - x0, y1 - y0, r, colour))
        else:
            _, colour, points = shape
            parts.append('  <polygon fill="%s" points="%s"/>'
                         % (colour, " ".join("%.2f,%.2f" % p for p in points)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def mvg(detail, scale):
    """The shapes as ImageMagick draw primitives."""
    commands = []
    for shape in shapes(detail):
        if shape[0] == "round":
            _, colour, x0, y0, x1, y1, r = shape
            # The last pixel row and column lie inside the box.
            commands.append("fill %s roundrectangle %g,%g %g,%g %g,%g"
                            % (colour, x0 * scale, y0 * scale, x1 * scale - 1, y1 * scale - 1,
                               r * scale, r * scale))
        else:
            _, colour, points = shape
            commands.append("fill %s polygon %s"
                            % (colour, " ".join("%.2f,%.2f" % (x * scale, y * scale) for x, y in points)))
    return " ".join(commands)


def main():
    scalable = os.path.join(ICONS, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, "orvane.svg"), "w") as f:
        f.write(svg())
    big = UNIT * SCALE
    for size in SIZES:
        folder = os.path.join(ICONS, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(
            ["convert", "-size", "%dx%d" % (big, big), "xc:none", "-draw", mvg(size >= 48, SCALE),
             "-filter", "Lanczos", "-resize", "%dx%d" % (size, size),
             "-strip", "-define", "png:exclude-chunks=date,time",
             "PNG32:" + os.path.join(folder, "orvane.png")],
            check=True)


if __name__ == "__main__":
    main()
