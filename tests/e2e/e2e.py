#!/usr/bin/env python3
"""Journeys through the real orvane binary, as a user makes them.

Starts a private Xvfb, runs orvane in a temporary folder, types and clicks
with xdotool, and reads the outcome from window screenshots (import, parsed
here as PPM) and from files that the journeys' own Lua scripts write.
There is no window manager: windows are found by name, placed with
windowmove so that none covers another, and focused with windowfocus.

    e2e.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]

Exits 0 when every journey passed. Screenshots of a failed journey go to
DIR when it is given.

Other journey files import this one and call main(their_journeys), with
window_manager=True where stacking or focus matters (openbox).
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

# Whole run, and the longest wait for one thing to happen. Generous, since
# ctest runs this next to every other test on small machines.
OVERALL_SECONDS = 270
WAIT_SECONDS = 25
POLL_SECONDS = 0.1
TYPE_DELAY_MS = "12"

# Room for the three windows side by side, none covering another: with no
# window manager, a covered part of a window is not in its screenshot.
SCREEN_SIZE = "1700x1300x24"
EDITOR_AT = (0, 0)
CONSOLE_AT = (0, 680)
GAME_AT = (860, 0)

# Colours of the program, as they reach the screen.
CREAM = (255, 251, 240)
SILVER = (192, 192, 192)
BLUE = (0, 0, 255)
RED = (255, 0, 0)
BLACK = (0, 0, 0)
INK = {"blue": BLUE, "red": RED, "black": BLACK}

# The editor's silver toolbar and the status strip below it, with the
# document's state; the toolbar buttons, left and width, and their top and
# height in the toolbar.
TOOLBAR_HEIGHT, STATUS_STRIP_HEIGHT = 41, 24
BUTTON_TOP, BUTTON_HEIGHT = 6, 25
OPEN_BUTTON = (8, 50)
CONSOLE_BUTTON = (279, 65)
RESET_BUTTON = (350, 65)
GAME_START_BUTTON = (421, 130)

EDITOR_TITLE = r"^Orvane 2007 \(LUA v5\.12\)"

# --trace prints every tool call with its time.
TRACE = False


class JourneyFailed(Exception):
    pass


class Deadline(Exception):
    pass


# --- Pictures --------------------------------------------------------------------


class Picture:
    """A screenshot: width, height and packed 8-bit RGB rows."""

    def __init__(self, width, height, rgb, raw):
        self.width, self.height, self.rgb, self.raw = width, height, rgb, raw

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at : at + 3])

    def row(self, y, left=0, right=None):
        right = self.width if right is None else right
        at = y * self.width * 3
        return self.rgb[at + left * 3 : at + right * 3]

    def bounds(self, colour):
        """The smallest box (left, top, right, bottom; exclusive) that holds
        every pixel of the colour, or None."""
        needle = bytes(colour)
        left = top = right = bottom = None
        for y in range(self.height):
            line = self.row(y)
            first = find_pixel(line, needle, 0, 1)
            if first is None:
                continue
            last = find_pixel(line, needle, len(line) - 3, -1)
            top = y if top is None else top
            bottom = y + 1
            left = first if left is None else min(left, first)
            right = last + 1 if right is None else max(right, last + 1)
        return None if top is None else (left, top, right, bottom)

    def text_lines(self, box, background):
        """The lines of text in a box of a pane: each band of rows that holds
        something other than the background, as the set of ink colours
        found in its strongest pixels."""
        left, top, right, bottom = box
        back = bytes(background)
        bands, current = [], None
        for y in range(top, bottom):
            line = self.row(y, left, right)
            if line == back * (right - left):
                current = None
                continue
            if current is None:
                current = set()
                bands.append(current)
            for i in range(0, len(line), 3):
                name = ink_name(line[i : i + 3])
                if name:
                    current.add(name)
        return bands

    def first_line_columns(self, box, background, width=300):
        """Which of the first columns of the box hold ink in its first line
        of text: the line's outline, whatever its height on the screen."""
        left, top, right, bottom = box
        back = bytes(background)
        rows = []
        for y in range(top, bottom):
            line = self.row(y, left, min(right, left + width))
            if line == back * (len(line) // 3):
                if rows:
                    break
                continue
            rows.append(line)
        return tuple(any(row[i : i + 3] != back for row in rows) for i in range(0, width * 3, 3))


def find_pixel(line, needle, start, step):
    """The index of the first (step 1) or last (step -1) pixel of a row
    that has the colour, or None."""
    at = start
    while 0 <= at <= len(line) - 3:
        found = line.find(needle, at) if step > 0 else line.rfind(needle, 0, at + 3)
        if found < 0:
            return None
        if found % 3 == 0:
            return found // 3
        at = found + 1 if step > 0 else found - 1
    return None


# Text is antialiased, so a line's colour shows in its strongest pixels
# only: those this close to one of the pure ink colours.
INK_TOLERANCE = 64


def ink_name(cell):
    for name, colour in INK.items():
        if max(abs(a - b) for a, b in zip(cell, colour)) <= INK_TOLERANCE:
            return name
    return None


def parse_ppm(data):
    """A binary PPM (P6), 8 or 16 bits a sample, as a Picture."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at : at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1  # the one blank after the maximum value
    if fields[0] != b"P6":
        raise ValueError("not a binary PPM: %r" % fields[0])
    width, height, maximum = int(fields[1]), int(fields[2]), int(fields[3])
    samples = data[at:]
    if maximum > 255:
        samples = samples[0::2]  # the high byte of each big-endian sample
    if maximum not in (255, 65535):
        samples = bytes(s * 255 // maximum for s in samples)
    if len(samples) < width * height * 3:
        raise ValueError("PPM cut short")
    return Picture(width, height, bytes(samples[: width * height * 3]), data)


# --- The display and the program ----------------------------------------------------


def wait_until(what, probe, timeout=WAIT_SECONDS):
    """Polls probe until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise JourneyFailed("timed out waiting for " + what)
        time.sleep(POLL_SECONDS)


class Display:
    """A private Xvfb on the first free display number."""

    def __init__(self, log, window_manager=False, size=SCREEN_SIZE):
        self.size = size
        self.process = None
        self.wm = None
        self.name = None
        self.log = log
        self.window_manager = window_manager

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                # -noreset: the server would otherwise reset, and refuse
                # connections a while, each time the last program ends.
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
            os.close(write_end)
            write_end = None
            number = b""
            end = time.monotonic() + WAIT_SECONDS
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
                if not ready:
                    raise JourneyFailed("Xvfb did not report its display number")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise JourneyFailed("Xvfb ended before it reported its display number")
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = ":" + number.decode().strip()
        if self.window_manager:
            self.start_window_manager()

    def start_window_manager(self):
        """openbox, for journeys where stacking or focus matters."""
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=self.log, stderr=self.log)
        # openbox owns the WM_S0 selection once it manages the screen.
        wait_until("openbox", lambda: subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
            text=True).stdout.count("window id") > 0)

    def stop(self):
        stop_process(self.wm)
        stop_process(self.process)


def stop_process(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)


class Orvane:
    """One run of the program in its own folder, with the means to drive it."""

    def __init__(self, binary, display, folder, runtime, log):
        self.binary, self.display, self.folder, self.log = binary, display, folder, log
        self.process = None
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display.name,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": runtime,
            # Recovery files of this journey only, never the user's.
            "XDG_STATE_HOME": os.path.join(runtime, "state"),
            "QT_ACCESSIBILITY": "0",
            "NO_AT_BRIDGE": "1",
        })
        self.pictures = []  # (what, Picture) of the journey, for a failure
        self.faults = []  # found on the way; the journey goes on past them

    # Running ------------------------------------------------------------------

    def start(self):
        self.process = subprocess.Popen(
            [self.binary], cwd=self.folder, env=self.env,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.editor = self.window(EDITOR_TITLE)
        self.move(self.editor, EDITOR_AT)
        self.toolbar_top = wait_until("the toolbar", self.find_toolbar)

    def stop(self):
        stop_process(self.process)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def run(self, *args):
        if not self.alive():
            raise JourneyFailed("orvane ended (exit code %s)" % self.process.returncode)
        began = time.monotonic()
        done = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=WAIT_SECONDS)
        if TRACE:
            print("  %.2f s %s" % (time.monotonic() - began, " ".join(args)))
        if done.returncode != 0:
            raise JourneyFailed("%s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace").strip()))
        return done.stdout

    def xdo(self, *args):
        return self.run("xdotool", *[str(a) for a in args])

    # Windows --------------------------------------------------------------------

    def find(self, title):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS)
        ids = done.stdout.split()
        return ids[0].decode() if ids else None

    def window(self, title):
        def probe():
            if not self.alive():
                raise JourneyFailed("orvane ended (exit code %s)" % self.process.returncode)
            return self.find(title)

        return wait_until("a window named %s" % title, probe)

    def gone(self, title):
        wait_until("the window %s to close" % title, lambda: self.find(title) is None)

    def title(self, window):
        return self.xdo("getwindowname", window).decode(errors="replace").strip()

    def move(self, window, at):
        self.xdo("windowmove", "--sync", window, at[0], at[1])

    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)

    def picture(self, window, what="window"):
        picture = parse_ppm(self.run("import", "-window", window, "-depth", "8", "ppm:-"))
        self.pictures.append((what, picture))
        del self.pictures[:-12]
        return picture

    # Input ------------------------------------------------------------------------

    def click(self, window, x, y, button=1):
        self.xdo("mousemove", "--window", window, x, y, "click", button)

    def point(self, window, x, y):
        self.xdo("mousemove", "--window", window, x, y)

    def type(self, text):
        """Types the text; each line break is a press of Return."""
        for index, line in enumerate(text.split("\n")):
            if index:
                self.key("Return")
            if not line:
                continue
            if not self.alive():
                raise JourneyFailed("orvane ended (exit code %s)" % self.process.returncode)
            # From standard input, so that no text is taken for an option.
            subprocess.run(["xdotool", "type", "--delay", TYPE_DELAY_MS, "--file", "-"], env=self.env,
                           input=line.encode(), capture_output=True, timeout=WAIT_SECONDS, check=True)

    def key(self, *keys):
        self.xdo("key", "--delay", "30", *keys)

    # The editor window --------------------------------------------------------------

    def find_toolbar(self):
        """The top of the silver toolbar below the menu bar, in window pixels."""
        picture = self.picture(self.editor, "editor")
        x = 190  # silver between the RUN button and the hidden Make EXE
        for y in range(min(120, picture.height)):
            if all(picture.pixel(x + dx, y) == SILVER for dx in range(4)):
                return y
        return None

    def press_button(self, button):
        left, width = button
        self.click(self.editor, left + width // 2, self.toolbar_top + BUTTON_TOP + BUTTON_HEIGHT // 2)

    def click_editor(self):
        """Focuses the editor's text."""
        self.focus(self.editor)
        self.click(self.editor, 400, 300)

    def type_into_editor(self, text):
        """Types at the end of the editor's text."""
        self.click_editor()
        self.key("ctrl+End")
        self.type(text)

    def pane(self, window, what):
        """A picture of the window, and the box inside its cream output pane."""
        picture = self.picture(window, what)
        box = picture.bounds(CREAM)
        if box is None:
            raise JourneyFailed("no cream output pane in the " + what)
        left, top, right, bottom = box
        # One pixel in, off the pane's frame.
        return picture, (left + 1, top + 1, right - 1, bottom - 1)

    def pane_lines(self, window, what):
        """The text lines of a window's cream output pane."""
        picture, box = self.pane(window, what)
        return picture.text_lines(box, CREAM)

    def wait_pane(self, window, what, expected):
        """Waits until the pane shows lines of these colours, in order."""
        seen = []

        def probe():
            seen[:] = [self.pane_lines(window, what)]
            return seen[0] == expected

        try:
            wait_until("the %s pane to show %s" % (what, expected), probe)
        except JourneyFailed as failure:
            raise JourneyFailed("%s; it shows %s" % (failure, seen[0] if seen else "nothing")) from None

    def dialog(self, title):
        window = self.window(title)
        self.focus(window)
        return window

    def answer_dialog(self, title, name):
        """Types a file name into a file dialog and confirms it."""
        self.dialog(title)
        self.key("ctrl+a")
        self.type(name)
        self.key("Return")
        self.gone(title)
        self.dismiss_completion()
        # With no window manager the focus is nowhere once the dialog is gone.
        self.click_editor()

    def dismiss_completion(self):
        """Qt's file dialog lists the names that complete a typed one in a
        popup, which may come up just as the dialog closes; it then stays
        and takes the next keys and click. A click on the editor's status
        strip, which does nothing else, closes it."""
        end = time.monotonic() + WAIT_SECONDS
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 0.8:
            if self.popup():
                if time.monotonic() > end:
                    raise JourneyFailed("a popup stays open after the file dialog closed")
                self.click(self.editor, 600, self.toolbar_top + TOOLBAR_HEIGHT + STATUS_STRIP_HEIGHT // 2)
                quiet_since = time.monotonic()
            time.sleep(POLL_SECONDS)

    def popup(self):
        """A visible popup window (override-redirect, as menus and
        completion lists are) of the program, or None."""
        # By class: a popup may carry its name in _NET_WM_NAME alone, which
        # a search by name does not read.
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^orvane$"], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_SECONDS)
        for window in done.stdout.split():
            info = self.run("xwininfo", "-id", window.decode())
            if b"Override Redirect State: yes" in info:
                return window.decode()
        return None


def read_when(path, what, ready=lambda data: len(data) > 0):
    """Waits until the file exists and its bytes are ready; gives them."""
    def probe():
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        return [data] if ready(data) else None

    return wait_until(what, probe)[0]


# --- Journeys --------------------------------------------------------------------------

RUN_SCRIPT = """\
count = (count or 0) + 1
print("run " .. count .. ", a line longer than the console's pane was while it was hidden")
local f = io.open("runs.log", "a") f:write(count, "\\n") f:close()"""


def journey_run_and_console(app):
    """RUN twice keeps the state; the console shares it."""
    app.type_into_editor(RUN_SCRIPT)
    app.key("F9")
    read_when(os.path.join(app.folder, "runs.log"), "the first run")
    app.wait_pane(app.editor, "editor", [{"blue"}])
    app.key("F9")
    runs = read_when(os.path.join(app.folder, "runs.log"), "the second run", lambda d: d.count(b"\n") >= 2)
    if runs != b"1\n2\n":
        raise JourneyFailed("the second run did not see the first run's global: runs.log holds %r" % runs)
    app.wait_pane(app.editor, "editor", [{"blue"}, {"blue"}])

    app.press_button(CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, CONSOLE_AT)
    # Lines that came while the console was hidden show from their start,
    # just as the editor's pane shows the same line.
    shown = app.pane(console, "console")
    expected = app.pane(app.editor, "editor")
    if shown[0].first_line_columns(shown[1], CREAM) != expected[0].first_line_columns(expected[1], CREAM):
        app.faults.append("the console's first line does not look like the editor's same line: its "
                          "transcript does not show the lines from their start (scrolled sideways?)")
    app.focus(console)
    app.click(console, 400, 10)  # the input line along the top
    app.type('print("twice " .. count * 2)')
    app.key("Return")
    # The editor's prints are in this transcript too; then the echo in
    # black and the printed value in blue.
    app.wait_pane(console, "console", [{"blue"}, {"blue"}, {"black"}, {"blue"}])
    app.type('local f = io.open("seen.log", "w") f:write(count) f:close()')
    app.key("Return")
    seen = read_when(os.path.join(app.folder, "seen.log"), "the console line's file")
    if seen != b"2":
        raise JourneyFailed("the console saw count = %r, not the editor's 2" % seen)
    app.wait_pane(console, "console", [{"blue"}, {"blue"}, {"black"}, {"blue"}, {"black"}])
    # The console's output reaches the editor's pane as well; echoes do not.
    app.wait_pane(app.editor, "editor", [{"blue"}, {"blue"}, {"blue"}])

    app.press_button(CONSOLE_BUTTON)
    app.gone("^Console$")


SAVED_LINES = ['print("from the file")', 'local f = io.open("opened.log", "w") f:write("opened") f:close()']


def journey_save_as_and_open(app):
    """Save As through the real dialog writes CR LF; Open brings it back."""
    app.type_into_editor("\n".join(SAVED_LINES) + "\n")
    app.key("ctrl+alt+s")
    app.answer_dialog(r"^LUA SAVE AS\.\.\.$", "journey")
    path = os.path.join(app.folder, "journey.lua")
    expected = b"\r\n".join(line.encode() for line in SAVED_LINES) + b"\r\n"
    data = read_when(path, "journey.lua on disk", lambda d: len(d) >= len(expected))
    if data != expected:
        raise JourneyFailed("journey.lua holds %r, not %r" % (data, expected))
    wait_until("the title to name journey.lua", lambda: app.title(app.editor).endswith(" - journey.lua"))

    # New (unchanged text: no question), then Open with a typed name.
    app.click_editor()
    app.key("ctrl+n")
    wait_until("New to drop the file name", lambda: not app.title(app.editor).endswith("journey.lua"))
    app.key("ctrl+o")
    app.answer_dialog("^LUA OPEN$", "journey.lua")
    wait_until("the title to name journey.lua again", lambda: app.title(app.editor).endswith(" - journey.lua"))
    app.click_editor()
    app.key("F9")
    opened = read_when(os.path.join(app.folder, "opened.log"), "the opened script's file")
    if opened != b"opened":
        raise JourneyFailed("the opened script wrote %r" % opened)
    app.wait_pane(app.editor, "editor", [{"blue"}])


def journey_escape(app):
    """Escape stops a runaway script; the editor goes on working."""
    app.type_into_editor("while true do end")
    app.key("F9")

    # The status bar tells that the script runs: then events are pumped.
    def running():
        picture = app.picture(app.editor, "editor")
        strip = (4, picture.height - 16, 400, picture.height - 3)
        return any(max(picture.pixel(x, y)) < 100
                   for y in range(strip[1], strip[3]) for x in range(strip[0], strip[2]))

    wait_until("the status bar to say the script runs", running)
    app.key("Escape")
    app.wait_pane(app.editor, "editor", [{"red"}])

    app.type_into_editor("\n-- stopped in time")
    app.key("ctrl+s")
    app.answer_dialog("^LUA SAVE$", "stopped")
    expected = b"while true do end\r\n-- stopped in time"
    data = read_when(os.path.join(app.folder, "stopped.lua"), "stopped.lua on disk",
                     lambda d: len(d) >= len(expected))
    if data != expected:
        raise JourneyFailed("stopped.lua holds %r, not %r" % (data, expected))


GAME = r"""
-- Draws known shapes and logs every callback to events.log.
local log = io.open("events.log", "w")
function note(...) log:write(table.concat({...}, " "), "\n") log:flush() end
note("top")

function draw()
  SetPixelColor("0xFFFFFF") ClearScreen()
  SetPixelColor("0x0000FF") FillBoxOut(10, 10, 20, 20)
  SetPixelColor("0xFF0000") LineOut(50, 40, 60, 40)
  SetPixelColor("0x00C000") BoxOut(100, 100, 110, 110) PixelOut(150, 150)
  SetPixelColor("0xFFFF00") FillBoxOut(200, 300, 400, 340)
  SetFontColor("0x000000") TextOut(220, 310, "Orvane")
end

function main() note("main") draw() end
function WindowUpdate() note("WindowUpdate") draw() end
function TimerMain() note("TimerMain") end
function MouseMove(x, y) note("MouseMove", x, y) end
function MouseLeftDown(x, y) note("MouseLeftDown", x, y) end
function MouseLeftUp(x, y) note("MouseLeftUp", x, y) end
function MouseMiddleDown(x, y) note("MouseMiddleDown", x, y) end
function MouseMiddleUp(x, y) note("MouseMiddleUp", x, y) end
function MouseRightDown(x, y) note("MouseRightDown", x, y) end
function MouseRightUp(x, y) note("MouseRightUp", x, y) end
"""

WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
GREEN = (0, 192, 0)


def picture_faults(picture):
    """What the game's picture gets wrong; empty when it is right."""
    faults = []

    def expect(x, y, colour):
        if picture.pixel(x, y) != colour:
            faults.append("(%d, %d) is %s, not %s" % (x, y, picture.pixel(x, y), colour))

    if (picture.width, picture.height) != (800, 600):
        return ["the screen is %d x %d" % (picture.width, picture.height)]
    # FillBoxOut(10, 10, 20, 20): columns and rows 10 to 19, nothing more.
    for y in range(8, 22):
        for x in range(8, 22):
            expect(x, y, BLUE if 10 <= x < 20 and 10 <= y < 20 else WHITE)
    # LineOut(50, 40, 60, 40): pixels 50 to 59; the end point stays white.
    for x in range(48, 62):
        expect(x, 40, RED if 50 <= x < 60 else WHITE)
    expect(55, 39, WHITE)
    expect(55, 41, WHITE)
    # BoxOut(100, 100, 110, 110): the outline covers 100 to 110.
    for x, y in [(100, 100), (110, 100), (110, 110), (100, 110), (105, 100), (110, 105)]:
        expect(x, y, GREEN)
    for x, y in [(105, 105), (111, 105), (105, 111), (99, 100)]:
        expect(x, y, WHITE)
    expect(150, 150, GREEN)
    # TextOut(220, 310): the text cell, in the white brush, starts exactly
    # there on the yellow box, and holds dark ink.
    expect(220, 310, WHITE)
    expect(219, 310, YELLOW)
    expect(220, 309, YELLOW)
    ink = [(x, y) for y in range(310, 330) for x in range(220, 300) if max(picture.pixel(x, y)) < 80]
    if len(ink) < 20:
        faults.append("only %d dark text pixels at (220, 310)" % len(ink))
    if any(max(picture.pixel(x, y)) < 80 for y in range(300, 340) for x in range(200, 219)):
        faults.append("text ink left of (220, 310)")
    return faults


def log_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode().splitlines()
    except FileNotFoundError:
        return []


def journey_game(app):
    """Game Start draws exactly; mouse and timer reach the callbacks."""
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(GAME)
    log = os.path.join(app.folder, "events.log")
    app.press_button(GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, GAME_AT)
    wait_until("main to run", lambda: log_lines(log)[:2] == ["top", "main"])

    faults = []

    def drawn():
        faults[:] = picture_faults(app.picture(screen, "screen"))
        return not faults

    try:
        wait_until("the game's picture", drawn)
    except JourneyFailed as failure:
        raise JourneyFailed("%s: %s" % (failure, "; ".join(faults[:8]))) from None

    def events():
        return [line for line in log_lines(log) if line not in ("top", "main", "WindowUpdate", "TimerMain")]

    expected = []

    def expect_events(what):
        seen = []

        def probe():
            seen[:] = events()
            return seen == expected

        try:
            wait_until(what, probe)
        except JourneyFailed:
            raise JourneyFailed("%s: the log holds %s, not %s" % (what, seen, expected)) from None

    app.point(screen, 123, 45)
    expected += ["MouseMove 123 45"]
    expect_events("a move")
    for button, name, (x, y) in [(1, "Left", (123, 45)), (2, "Middle", (300, 400)), (3, "Right", (799, 599))]:
        app.point(screen, x, y)
        app.xdo("click", button)
        if expected[-1] != "MouseMove %d %d" % (x, y):
            expected += ["MouseMove %d %d" % (x, y)]
        expected += ["Mouse%sDown %d %d" % (name, x, y), "Mouse%sUp %d %d" % (name, x, y)]
        expect_events("a %s click" % name.lower())

    # The left button holds the mouse: a drag out past the left edge still
    # reports, with a negative x.
    app.point(screen, 5, 200)
    app.xdo("mousedown", "1")
    app.xdo("mousemove", GAME_AT[0] - 30, GAME_AT[1] + 200)
    app.xdo("mouseup", "1")
    expected += ["MouseMove 5 200", "MouseLeftDown 5 200", "MouseMove -30 200", "MouseLeftUp -30 200"]
    expect_events("a drag out of the window")

    # The timer, started from the editor: the game's state is RUN's state.
    ticks = lambda: log_lines(log).count("TimerMain")
    before = ticks()
    app.type_into_editor("SetTimerInterval(40) TimerStart()")
    app.key("F9")
    wait_until("TimerMain to tick", lambda: ticks() >= before + 5)
    app.key("ctrl+a")
    app.type('TimerStop() io.open("stopped.log", "w"):close()')
    app.key("F9")
    read_when(os.path.join(app.folder, "stopped.log"), "TimerStop to run", lambda d: True)
    time.sleep(0.3)  # for a tick that was due while the chunk ran
    stopped = ticks()
    time.sleep(0.6)  # fifteen intervals
    if ticks() != stopped:
        raise JourneyFailed("TimerMain still ticks after TimerStop")
    if app.pane_lines(app.editor, "editor"):
        raise JourneyFailed("the game left lines in the output pane")


def journey_exit(app):
    """File, Exit ends the program at once, asking nothing."""
    app.type_into_editor("-- unsaved")
    app.focus(app.editor)
    app.click(app.editor, 20, app.toolbar_top // 2)  # the File menu
    app.key("Up", "Return")  # the last item, Exit
    try:
        code = app.process.wait(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        raise JourneyFailed("Exit did not end the program") from None
    if code != 0:
        raise JourneyFailed("the program ended with exit code %d" % code)


JOURNEYS = [
    ("run and console", journey_run_and_console),
    ("save as and open", journey_save_as_and_open),
    ("escape", journey_escape),
    ("game", journey_game),
    ("exit", journey_exit),
]


# --- Main ------------------------------------------------------------------------------


def save_pictures(app, folder, journey):
    os.makedirs(folder, exist_ok=True)
    # How every window of the program looks now.
    if app.alive():
        for title in (EDITOR_TITLE, "^Console$", "^Screen$", "^LUA ", "^Orvane$"):
            window = app.find(title)
            if window:
                try:
                    app.picture(window, re.sub(r"\W+", "", title) or "window")
                except (JourneyFailed, ValueError, subprocess.TimeoutExpired):
                    pass
    stem = re.sub(r"\W+", "-", journey)
    for index, (what, picture) in enumerate(app.pictures):
        with open(os.path.join(folder, "%s-%d-%s.ppm" % (stem, index, what)), "wb") as f:
            f.write(picture.raw)


def on_deadline(signum, frame):
    raise Deadline("the end-to-end run took longer than %d s" % OVERALL_SECONDS)


def main(journeys=None, window_manager=False, screen_size=SCREEN_SIZE):
    """Runs journeys (this file's own by default) on one private X server
    of the given size."""
    journeys = JOURNEYS if journeys is None else journeys
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--artifacts")
    parser.add_argument("--only")
    parser.add_argument("--trace", action="store_true")
    options = parser.parse_args()
    global TRACE
    TRACE = options.trace
    binary = os.path.abspath(options.binary)
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            print("e2e: %s is missing (scripts/deps.sh installs it)" % tool)
            return 1

    if options.artifacts:
        shutil.rmtree(options.artifacts, ignore_errors=True)  # of an earlier run
    signal.signal(signal.SIGALRM, on_deadline)
    signal.alarm(OVERALL_SECONDS)
    failures = []
    work = tempfile.mkdtemp(prefix="orvane-e2e-")
    log = open(os.path.join(work, "programs.log"), "w+b")
    display = Display(log, window_manager, screen_size)
    app = None
    started = time.monotonic()
    try:
        display.start()
        for name, journey in journeys:
            if options.only and options.only != name:
                continue
            folder = os.path.join(work, re.sub(r"\W+", "-", name))
            runtime = folder + "-run"
            os.mkdir(folder)
            os.mkdir(runtime, 0o700)
            app = Orvane(binary, display, folder, runtime, log)
            began = time.monotonic()
            try:
                app.start()
                journey(app)
                if app.faults:
                    raise JourneyFailed("; ".join(app.faults))
                print("e2e: %-18s passed in %.1f s" % (name, time.monotonic() - began))
            except (JourneyFailed, subprocess.SubprocessError, OSError, ValueError) as failure:
                failures.append(name)
                print("e2e: %-18s FAILED: %s" % (name, failure))
                if not isinstance(failure, JourneyFailed):
                    traceback.print_exc()
                if options.artifacts:
                    save_pictures(app, options.artifacts, name)
            finally:
                app.stop()
                app = None
    except (Deadline, JourneyFailed) as failure:
        failures.append("run")
        print("e2e: %s" % failure)
    finally:
        signal.alarm(0)
        if app is not None:
            app.stop()
        display.stop()
        if failures:
            log.seek(0)
            text = log.read().decode(errors="replace").strip()
            if text:
                print("e2e: what the programs wrote:\n" + text)
        log.close()
        shutil.rmtree(work, ignore_errors=True)
    print("e2e: %s in %.1f s" % ("FAILED: " + ", ".join(failures) if failures else "all passed",
                                 time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
