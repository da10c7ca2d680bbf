#!/usr/bin/env python3
"""Journeys from an error line to the line it names, on the real windows:
double clicks and Enter on red lines of the output pane, read back through
what the keys typed next do to the saved file, the margin's marker, and the
status bar's reason when the error is not in the editor's text.

    e2e_assist.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY]
"""

import os
import subprocess
import sys
import time

import e2e
from e2e import CREAM, RED, JourneyFailed, read_when, wait_until

STATUS_BAR_HEIGHT = 19
MARGIN_WIDTH = 40  # the line numbers, and the marker beside them
DIVIDER_HEIGHT = 23


def write(app, name, text):
    with open(os.path.join(app.folder, name), "w") as f:
        f.write(text)


def saved_lines(app, name, count):
    """The lines of the file once it has count of them, without CRs."""
    path = os.path.join(app.folder, name)
    data = read_when(path, name + " saved", lambda d: d.replace(b"\r", b"").count(b"\n") >= count)
    return data.replace(b"\r", b"").decode().split("\n")[:-1]


def open_file(app, name):
    app.focus(app.editor)
    app.key("ctrl+o")
    app.answer_dialog(r"^LUA OPEN$", name)


def pane_bands(app):
    """The y ranges of the text lines of the editor's pane, in window pixels,
    with their inks."""
    picture, box = app.pane(app.editor, "editor")
    left, top, right, bottom = box
    back = bytes(CREAM) * (right - left)
    bands, current = [], None
    for y in range(top, bottom):
        line = picture.row(y, left, right)
        if line == back:
            current = None
            continue
        if current is None:
            current = [y, y + 1, set()]
            bands.append(current)
        current[1] = y + 1
        for i in range(0, len(line), 3):
            name = e2e.ink_name(line[i : i + 3])
            if name:
                current[2].add(name)
    return box, bands


def red_line_at(app, index):
    """Where to point at the index-th line of the pane, which must be red."""
    box, bands = pane_bands(app)
    if index >= len(bands) or bands[index][2] != {"red"}:
        raise JourneyFailed("the pane's line %d is not red: %s" % (index, [b[2] for b in bands]))
    return box[0] + 30, (bands[index][0] + bands[index][1]) // 2


def double_click_line(app, index):
    x, y = red_line_at(app, index)
    app.xdo("mousemove", "--window", app.editor, x, y, "click", "--repeat", "2", "--delay", "80", "1")


def margin_marker(app):
    """The y range of red in the editor's margin, between the status strip
    and the output pane, or None."""
    picture, box = app.pane(app.editor, "editor")
    top = app.toolbar_top + e2e.TOOLBAR_HEIGHT + e2e.STATUS_STRIP_HEIGHT
    bottom = box[1] - DIVIDER_HEIGHT
    rows = [y for y in range(top, bottom)
            if any(picture.pixel(x, y) == RED for x in range(MARGIN_WIDTH))]
    return (rows[0], rows[-1] + 1) if rows else None


def status_bar_has_text(app):
    picture = app.picture(app.editor, "editor")
    for y in range(picture.height - STATUS_BAR_HEIGHT + 2, picture.height - 2):
        for x in range(4, picture.width // 2):
            if max(picture.pixel(x, y)) < 90:
                return True
    return False


def expect_reason(app, what):
    try:
        wait_until("the status bar to say why " + what, lambda: status_bar_has_text(app), timeout=5)
    except JourneyFailed:
        raise JourneyFailed("nothing in the status bar after a double click on " + what) from None


def active_window(app):
    return app.xdo("getactivewindow").decode().strip()


RUN_SCRIPT = "a = 1\nb = 2\nc = = 3\nerror('four')\n"


def journey_run_errors(app):
    """RUN's syntax and run-time errors lead to their lines; the marker
    shows the line until the next RUN."""
    write(app, "run.lua", RUN_SCRIPT)
    open_file(app, "run.lua")
    if status_bar_has_text(app):
        raise JourneyFailed("the status bar shows something before any error")
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}])
    syntax_mark = wait_until("the marker of line 3", lambda: margin_marker(app))
    # A double click on the syntax error selects line 3, so typing replaces it.
    double_click_line(app, 0)
    time.sleep(0.3)
    app.type("c = 3")
    app.key("ctrl+s")
    # The file had four lines before the save: wait for the save itself.
    wait_until("the edit of line 3 on disk", lambda: saved_lines(app, "run.lua", 4) != RUN_SCRIPT.splitlines())
    lines = saved_lines(app, "run.lua", 4)
    if lines != ["a = 1", "b = 2", "c = 3", "error('four')"]:
        raise JourneyFailed("after the jump to line 3 and typing, run.lua holds %s" % lines)

    # The run-time error of line 4, reached with the keys alone: F6 to the
    # pane, Ctrl+End to its last line, Enter jumps. The pane keeps the word
    # that the double click selected, whose highlight would join the two
    # lines in the picture; a click past the line's end drops it.
    x, y = red_line_at(app, 0)
    app.click(app.editor, x + 600, y)
    app.click_editor()
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}, {"red"}])
    run_mark = wait_until("the marker of line 4", lambda: margin_marker(app))
    if run_mark[0] <= syntax_mark[0]:
        raise JourneyFailed("the marker did not move from line 3 to line 4: %s then %s" % (syntax_mark, run_mark))
    red_line_at(app, 1)
    app.key("F6", "ctrl+End", "Return")
    time.sleep(0.3)
    app.type("print('fixed')")
    app.key("ctrl+s")
    lines = saved_lines(app, "run.lua", 4)
    wait_until("the edit of line 4 on disk", lambda: saved_lines(app, "run.lua", 4)[3] == "print('fixed')")
    lines = saved_lines(app, "run.lua", 4)
    if lines != ["a = 1", "b = 2", "c = 3", "print('fixed')"]:
        raise JourneyFailed("after Enter on the line 4 error and typing, run.lua holds %s" % lines)
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}, {"red"}, {"blue"}])
    wait_until("the marker to go", lambda: margin_marker(app) is None)


GAME = """\
function main() print('MAIN') end
function MouseMove() end
function MouseLeftUp() end
function WindowUpdate() end
function MouseLeftDown(x, y)
  error('clicked')
end
error('top')
"""


def journey_game_errors(app):
    """Game Start's errors lead to main.lua only when it is the saved file
    open in the editor; a console line's error leads nowhere."""
    write(app, "main.lua", GAME)
    write(app, "other.lua", GAME)
    open_file(app, "other.lua")
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, e2e.GAME_AT)
    app.wait_pane(app.editor, "editor", [{"red"}, {"blue"}])
    app.click(screen, 100, 100)
    app.wait_pane(app.editor, "editor", [{"red"}, {"blue"}, {"red"}])

    # other.lua is open: nothing moves, the status bar says why.
    app.focus(app.editor)
    double_click_line(app, 0)
    expect_reason(app, "the game's error with another file open")
    app.type("zzz")
    app.key("ctrl+s")
    time.sleep(0.5)
    with open(os.path.join(app.folder, "other.lua")) as f:
        if f.read() != GAME:
            raise JourneyFailed("a double click on the game's error moved the caret in other.lua")

    # With the saved main.lua open, the chunk's error leads to line 8, and
    # the click's error (an event call) to line 6, bringing the editor
    # forward over the screen window.
    open_file(app, "main.lua")
    app.focus(screen)
    app.click(screen, 200, 200)
    app.wait_pane(app.editor, "editor", [{"red"}, {"blue"}, {"red"}, {"red"}])
    if active_window(app) != screen:
        raise JourneyFailed("the screen window is not the active one before the jump")
    x, y = red_line_at(app, 3)
    app.xdo("mousemove", "--window", app.editor, x, y, "click", "--repeat", "2", "--delay", "80", "1")
    wait_until("the editor to come forward", lambda: active_window(app) == app.editor)
    time.sleep(0.3)
    app.type("  x = 6")
    app.key("ctrl+s")
    wait_until("line 6 changed on disk", lambda: saved_lines(app, "main.lua", 8)[5] == "  x = 6")
    double_click_line(app, 0)
    time.sleep(0.3)
    app.type("x = 8")
    app.key("ctrl+s")
    wait_until("line 8 changed on disk", lambda: saved_lines(app, "main.lua", 8)[7] == "x = 8")
    expected = GAME.split("\n")[:-1]
    expected[5], expected[7] = "  x = 6", "x = 8"
    if saved_lines(app, "main.lua", 8) != expected:
        raise JourneyFailed("main.lua holds %s after the two jumps" % saved_lines(app, "main.lua", 8))

    # A console line's error: no jump, and the reason.
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    app.focus(console)
    app.click(console, 400, 10)
    app.type("error('console')")
    app.key("Return")
    app.wait_pane(app.editor, "editor", [{"red"}, {"blue"}, {"red"}, {"red"}, {"red"}])
    wait_until("the old reason to go", lambda: not status_bar_has_text(app), timeout=10)
    app.focus(app.editor)
    double_click_line(app, 4)
    expect_reason(app, "a console line's error")
    app.type("zzz")
    app.key("ctrl+s")
    time.sleep(0.5)
    if saved_lines(app, "main.lua", 8) != expected:
        raise JourneyFailed("a double click on a console error moved the caret in main.lua")


def visible_windows(app):
    # A window that goes while xdotool walks the tree fails the walk with
    # BadWindow: walk again.
    for _ in range(10):
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=app.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=e2e.WAIT_SECONDS)
        if done.returncode == 0:
            return set(done.stdout.split())
        time.sleep(e2e.POLL_SECONDS)
    raise JourneyFailed("xdotool could not list the windows: " + done.stderr.decode(errors="replace").strip())


def new_window(app, before):
    """A window shown since before was taken: the call tip, which carries
    no name of its own."""
    shown = visible_windows(app) - before
    return shown.pop().decode() if shown else None


# The list's chosen row, in the highlight of Qt's default palette; nothing
# else in the editor window has that colour.
LIST_CHOICE = (48, 140, 198)


def list_box(app):
    """Where the completion list's chosen row is in the editor window, or
    None. The list lies in the window, over the text: no window of its own."""
    return app.picture(app.editor, "editor").bounds(LIST_CHOICE)


def journey_completion(app):
    """The list comes at the third letter, under it, and Enter takes the
    name; the call tip follows "("; Tab with the list open types a tab."""
    write(app, "typed.lua", "")
    open_file(app, "typed.lua")
    app.click_editor()
    before = visible_windows(app)
    app.type("Fi")
    time.sleep(0.3)
    if list_box(app):
        raise JourneyFailed("a list came up after two letters")
    app.type("l")
    box = wait_until("the completion list", lambda: list_box(app))
    if new_window(app, before):
        raise JourneyFailed("the completion list came as a window of its own")
    # Under the first line of text, below the toolbar and the status strip.
    if box[1] < app.toolbar_top + e2e.TOOLBAR_HEIGHT + e2e.STATUS_STRIP_HEIGHT:
        raise JourneyFailed("the list's chosen row is at %s" % (box,))
    app.key("Return")
    wait_until("the list to close", lambda: list_box(app) is None)
    app.type("(")
    tip = wait_until("the call tip", lambda: new_window(app, before))
    width = app.picture(tip, "call tip").width
    if width < 150:
        raise JourneyFailed("the call tip is %d pixels wide, too narrow for its four arguments" % width)
    app.type("1, 2, 3, 4)")
    wait_until("the call tip to close", lambda: new_window(app, before) is None)
    app.key("Return")
    app.type("Tim")
    wait_until("the completion list", lambda: list_box(app))
    app.key("Tab")
    wait_until("the list to close", lambda: list_box(app) is None)
    app.type("x")
    app.key("ctrl+s")
    path = os.path.join(app.folder, "typed.lua")
    data = read_when(path, "typed.lua saved", lambda d: d.endswith(b"x")).replace(b"\r", b"")
    if data != b"FillBoxOut(1, 2, 3, 4)\nTim\tx":
        raise JourneyFailed("typed.lua holds %r" % data)


JOURNEYS = [
    ("run errors", journey_run_errors),
    ("game errors", journey_game_errors),
    ("completion", journey_completion),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
