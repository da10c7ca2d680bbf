#!/usr/bin/env python3
"""Journeys of the screen window under a window manager (openbox): error
boxes that stand on top and can be closed, and the exact captions.

    e2e_screen.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import subprocess
import sys
import time

import e2e
from e2e import JourneyFailed, log_lines, read_when, wait_until

MAGENTA = (255, 0, 255)
BOX_TITLE = "^Orvane$"

BOX_GAME = r"""
function paint() SetPixelColor("0xFF00FF") ClearScreen() end
function WindowUpdate() paint() end
function main() paint() ImageOut(0, 0, "missing.bmp") end
"""


def root_ids(app, name):
    """The window ids of a root window property that lists windows."""
    text = app.run("xprop", "-root", name).decode()
    return [int(word.strip(","), 16) for word in text.split("#", 1)[-1].split() if word.startswith("0x")]


def open_boxes(app):
    """The program's message boxes that are shown (popups left out)."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", BOX_TITLE], env=app.env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=e2e.WAIT_SECONDS)
    boxes = []
    for window in done.stdout.split():
        info = app.run("xwininfo", "-id", window.decode())
        if b"Override Redirect State: yes" not in info:
            boxes.append(window.decode())
    return boxes


def the_box(app):
    return wait_until("an error box", lambda: (open_boxes(app) or [None])[0])


def geometry(app, window):
    """Left, top, width and height of the window on the screen."""
    info = app.run("xwininfo", "-id", window).decode()
    field = lambda name: int(info.split(name + ":", 1)[1].split()[0])
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def check_on_top(app, box, screen, what):
    """The box is the top of the stack, has the focus, and is what the
    screen shows where it stands over the game's magenta picture."""
    stacking = root_ids(app, "_NET_CLIENT_LIST_STACKING")
    if not stacking or stacking[-1] != int(box):
        raise JourneyFailed("%s: the box %s is not the top of the stack %s" % (what, box, [hex(i) for i in stacking]))
    wait_until("%s: the box to have the focus" % what,
               lambda: root_ids(app, "_NET_ACTIVE_WINDOW")[:1] == [int(box)])
    left, top, width, height = geometry(app, box)
    s_left, s_top, s_width, s_height = geometry(app, screen)
    overlap = (max(left, s_left), max(top, s_top), min(left + width, s_left + s_width),
               min(top + height, s_top + s_height))
    if overlap[0] >= overlap[2] or overlap[1] >= overlap[3]:
        raise JourneyFailed("%s: the box does not stand over the screen window" % what)
    shot = app.picture("root", what + "-root")
    box_picture = app.picture(box, what + "-box")
    magenta = sum(1 for y in range(overlap[1], overlap[3]) for x in range(overlap[0], overlap[2])
                  if shot.pixel(x, y) == MAGENTA)
    if magenta:
        raise JourneyFailed("%s: %d pixels of the game show through the box" % (what, magenta))
    if shot.pixel(left + width // 2, top + height // 2) != box_picture.pixel(width // 2, height // 2):
        raise JourneyFailed("%s: the screen does not show the box's middle" % what)


def check_icon(app, window, what):
    """The program's icon, which comes in sizes up to 128 pixels (openbox puts a
    48-pixel one of its own on windows that have none)."""
    if b"Icon (128 x 128)" not in app.run("xprop", "-id", window, "_NET_WM_ICON"):
        raise JourneyFailed("the %s has not the program's icon" % what)


# Beside the title "Orvane" a title bar holds an icon and buttons.
LEAST_BOX_WIDTH = 200


def journey_boxes_on_top(app):
    """The box of a Game Start without main.lua, the error box of a failing
    main, and the boxes of a RUN from the editor while the topmost game is
    shown: each is the top window, with the focus, and can be read."""
    app.press_button(e2e.GAME_START_BUTTON)
    box = the_box(app)
    if root_ids(app, "_NET_CLIENT_LIST_STACKING")[-1:] != [int(box)]:
        raise JourneyFailed("the box of the missing main.lua is not the top window")
    width = geometry(app, box)[2]
    if width < LEAST_BOX_WIDTH:
        raise JourneyFailed("the box of the missing main.lua is only %d pixels wide" % width)
    check_icon(app, box, "box")
    app.picture("root", "not-found-root")
    app.key("Return")
    app.gone(BOX_TITLE)

    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(BOX_GAME)
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    box = the_box(app)
    check_on_top(app, box, screen, "main")
    app.key("Return")
    app.gone(BOX_TITLE)

    # The editor sits below the topmost game; its boxes must not.
    for chunk, what in [('ImageOut(0, 0, "missing.bmp")', "RUN"), ('ShowMessage("hello")', "ShowMessage")]:
        app.type_into_editor(chunk)
        app.key("F9")
        box = the_box(app)
        check_on_top(app, box, screen, what)
        app.key("Return")
        app.gone(BOX_TITLE)
        app.click_editor()
        app.key("ctrl+a", "Delete")


TICK_GAME = r"""
local log = io.open("events.log", "w")
function note(...) log:write(table.concat({...}, " "), "\n") log:flush() end
function main() SetTimerInterval(20) TimerStart() end
function TimerMain() note("TimerMain") ImageOut(0, 0, "missing.bmp") end
function MouseLeftDown(x, y) note("MouseLeftDown", x, y) end
"""


def journey_failing_tick(app):
    """A TimerMain that fails shows one box; once it is closed the game
    stands still and the program answers clicks and keys."""
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(TICK_GAME)
    log = os.path.join(app.folder, "events.log")
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    the_box(app)
    time.sleep(1.5)  # 75 intervals
    boxes = open_boxes(app)
    if len(boxes) != 1:
        raise JourneyFailed("%d boxes are open after 1.5 s of a failing TimerMain" % len(boxes))
    app.key("Return")
    app.gone(BOX_TITLE)
    time.sleep(1.0)
    if open_boxes(app):
        raise JourneyFailed("a box came back after the first was closed")
    ticks = log_lines(log).count("TimerMain")
    if ticks != 1:
        raise JourneyFailed("TimerMain ran %d times, not once" % ticks)

    app.move(screen, e2e.GAME_AT)
    app.click(screen, 40, 50)
    wait_until("the click to reach the game", lambda: "MouseLeftDown 40 50" in log_lines(log))
    app.type_into_editor('io.open("alive.log", "w"):close()')
    app.key("F9")
    read_when(os.path.join(app.folder, "alive.log"), "RUN after the box", lambda data: True)


def x_names(app, window):
    """The window's _NET_WM_NAME and WM_NAME as xprop shows them."""
    names = []
    for name in ("_NET_WM_NAME", "WM_NAME"):
        line = app.run("xprop", "-id", window, name).decode().strip()
        # An empty value shows as nothing after the equals sign.
        names.append(line.split("=", 1)[1].strip() if "=" in line else line)
    return names


def journey_captions(app):
    """SetCaption's text is the title, exactly: empty is empty, [*] is
    itself; every window carries the program's icon."""
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write("function main() end\n")
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    check_icon(app, screen, "screen window")
    check_icon(app, app.editor, "editor window")
    for chunk, shown in [("SetCaption()", ""), ("SetCaption('A [*] B')", '"A [*] B"')]:
        app.type_into_editor(chunk)
        app.key("F9")
        try:
            wait_until("the caption of %s" % chunk, lambda: x_names(app, screen) == [shown, shown])
        except JourneyFailed:
            raise JourneyFailed("after %s the names are %s" % (chunk, x_names(app, screen))) from None
        app.picture("root", "caption")
        app.key("ctrl+a", "Delete")


JOURNEYS = [
    ("boxes on top", journey_boxes_on_top),
    ("failing tick", journey_failing_tick),
    ("captions", journey_captions),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
