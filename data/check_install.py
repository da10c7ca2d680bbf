#!/usr/bin/env python3
"""Installs a build into a temporary prefix and checks that a Linux desktop
finds Orvane there: the program, a valid desktop entry that starts it, and
its icon in every size.

    check_install.py CMAKE BUILD_DIR
"""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SIZES = [16, 32, 48, 64, 128, 256]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def entry_faults(path):
    faults = []
    done = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
    if done.returncode != 0 or done.stdout.strip():
        faults.append("desktop-file-validate: " + (done.stdout + done.stderr).strip())
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    entry = parser["Desktop Entry"] if parser.has_section("Desktop Entry") else {}
    expected = {"Type": "Application", "Exec": "orvane", "Icon": "orvane", "Terminal": "false"}
    for key, value in expected.items():
        if entry.get(key) != value:
            faults.append("%s is %r, not %r" % (key, entry.get(key), value))
    for key in ("Name", "Comment"):
        if not entry.get(key):
            faults.append("no " + key)
    if "Development" not in entry.get("Categories", "").split(";"):
        faults.append("Categories lacks Development: %r" % entry.get("Categories"))
    # The program takes no arguments, so it opens no files by type.
    if "MimeType" in entry:
        faults.append("a MimeType is given")
    return faults


def main():
    cmake, build = sys.argv[1], sys.argv[2]
    prefix = tempfile.mkdtemp(prefix="orvane-install-")
    faults = []
    try:
        done = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            print("cmake --install failed:\n" + done.stdout + done.stderr)
            return 1
        binary = os.path.join(prefix, "bin", "orvane")
        if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
            faults.append("no program at bin/orvane")
        desktop = os.path.join(prefix, "share", "applications", "orvane.desktop")
        if os.path.isfile(desktop):
            faults += entry_faults(desktop)
        else:
            faults.append("no share/applications/orvane.desktop")
        icons = os.path.join(prefix, "share", "icons", "hicolor")
        for size in SIZES:
            path = os.path.join(icons, "%dx%d" % (size, size), "apps", "orvane.png")
            if not os.path.isfile(path):
                faults.append("no icon of %d pixels" % size)
            elif png_size(path) != (size, size):
                faults.append("the %d-pixel icon is a PNG of %s" % (size, png_size(path)))
        svg = os.path.join(icons, "scalable", "apps", "orvane.svg")
        try:
            root = ElementTree.parse(svg).getroot()
            if root.tag != "{http://www.w3.org/2000/svg}svg" or not root.get("viewBox"):
                faults.append("the scalable icon is not an SVG with a viewBox")
        except (OSError, ElementTree.ParseError) as error:
            faults.append("the scalable icon: %s" % error)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    for fault in faults:
        print("install: " + fault)
    print("install: %s" % ("FAILED" if faults else "everything in place"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
