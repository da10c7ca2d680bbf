#!/usr/bin/env python3
"""Journeys of input that arrives while a script call runs long: it waits,
in order, and is delivered once the call has ended, under a window manager
(openbox) with real X input.

    e2e_longcall.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys
import time

import e2e
from e2e import JourneyFailed, log_lines, read_when, wait_until

GAME = r"""
local log = io.open("events.log", "w")
local function note(...) log:write(table.concat({...}, " "), "\n") log:flush() end
local function busy(seconds) local t = os.clock() while os.clock() - t < seconds do end note("busy end") end
local first = true
function main() note("main") end
function WindowUpdate() end
function MouseMove(x, y) note("MouseMove", x, y) end
function MouseLeftDown(x, y) note("MouseLeftDown", x, y) if first then first = false busy(0.6) end end
function MouseLeftUp(x, y) note("MouseLeftUp", x, y) end
function MouseRightDown(x, y) note("MouseRightDown", x, y) busy(0.6) end
function MouseRightUp(x, y) note("MouseRightUp", x, y) end
function MouseMiddleDown(x, y) note("MouseMiddleDown", x, y) while true do end end
function MouseMiddleUp(x, y) note("MouseMiddleUp", x, y) end
"""


def events(path):
    return [line for line in log_lines(path) if line != "main"]


def expect_events(path, expected, what):
    seen = []

    def probe():
        seen[:] = events(path)
        return seen == expected

    try:
        wait_until(what, probe)
    except JourneyFailed:
        raise JourneyFailed("%s: the log holds %s, not %s" % (what, seen, expected)) from None


def still_running(path, expected_busy_ends, what):
    """The input was all sent while the call still ran, or the journey
    shows nothing."""
    if log_lines(path).count("busy end") >= expected_busy_ends:
        raise JourneyFailed("%s: the call ended before all the input was sent" % what)


def client_left(app, window):
    return int(app.run("xwininfo", "-id", window).decode().split("Absolute upper-left X:", 1)[1].split()[0])


def client_top(app, window):
    return int(app.run("xwininfo", "-id", window).decode().split("Absolute upper-left Y:", 1)[1].split()[0])


def journey_mouse_waits(app):
    """A long MouseLeftDown: its release, moves and a double click made
    meanwhile reach the script afterwards, in order; a press made during a
    long call whose release comes after the call gives both calls; Escape
    stops a call and lets what came before it through."""
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(GAME)
    log = os.path.join(app.folder, "events.log")
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, e2e.GAME_AT)
    wait_until("main to run", lambda: log_lines(log) == ["main"])

    app.point(screen, 100, 100)
    expected = ["MouseMove 100 100"]
    expect_events(log, expected, "a move")

    # One xdotool run, so that everything is sent well inside the 0.6 s.
    app.xdo("mousedown", "1")
    wait_until("MouseLeftDown to start", lambda: "MouseLeftDown 100 100" in log_lines(log))
    app.xdo("mouseup", "1",
            "mousemove", "--window", screen, "200", "150",
            "click", "--repeat", "2", "--delay", "60", "1",
            "mousemove", "--window", screen, "300", "200")
    still_running(log, 1, "the long MouseLeftDown")
    expected += ["MouseLeftDown 100 100", "busy end", "MouseLeftUp 100 100",
                 "MouseMove 200 150",
                 "MouseLeftDown 200 150", "MouseLeftUp 200 150",  # a double click: Down, Up, Down, Up
                 "MouseLeftDown 200 150", "MouseLeftUp 200 150",
                 "MouseMove 300 200"]
    expect_events(log, expected, "the input made during the long call")

    # The press waits for the call; its release is made once both have run.
    app.xdo("click", "3")
    wait_until("MouseRightDown to start", lambda: "MouseRightDown 300 200" in log_lines(log))
    app.xdo("mousemove", "--window", screen, "60", "60", "mousedown", "1")
    still_running(log, 2, "the long MouseRightDown")
    expected += ["MouseRightDown 300 200", "busy end", "MouseRightUp 300 200",
                 "MouseMove 60 60", "MouseLeftDown 60 60"]
    expect_events(log, expected, "the press made during the long call")
    app.xdo("mousemove", client_left(app, screen) - 20, client_top(app, screen) + 70, "mouseup", "1")
    # The left button held the mouse: the release outside the window counts.
    expected += ["MouseMove -20 70", "MouseLeftUp -20 70"]
    expect_events(log, expected, "the release after the call")

    # Escape stops a call that never ends; what was clicked before it still
    # comes, after the stop.
    app.point(screen, 450, 350)
    app.xdo("click", "2")
    wait_until("MouseMiddleDown to start", lambda: "MouseMiddleDown 450 350" in log_lines(log))
    time.sleep(0.3)  # the watch handles events from now on
    app.xdo("mousemove", "--window", screen, "500", "400", "click", "1", "key", "Escape")
    expected += ["MouseMove 450 350", "MouseMiddleDown 450 350", "MouseMiddleUp 450 350",
                 "MouseMove 500 400", "MouseLeftDown 500 400", "MouseLeftUp 500 400"]
    expect_events(log, expected, "the input made before Escape")
    app.wait_pane(app.editor, "editor", [{"red"}])

    # And the window takes input as usual again.
    app.click(screen, 400, 300)
    expected += ["MouseMove 400 300", "MouseLeftDown 400 300", "MouseLeftUp 400 300"]
    expect_events(log, expected, "a click after it all")


EDITOR_SCRIPT = ("function b() io.open('typed.log', 'w'):close() end"
                 " local t = os.clock() while os.clock() - t < 1 do end"
                 " local f = io.open('runs.log', 'a') f:write('run\\n') f:close()")


def journey_editor_keys_wait(app):
    """Keys and a click given to the editor window during a long RUN act
    after it, in order: the typed line, then F9 running the new text, then
    the Console button."""
    runs = os.path.join(app.folder, "runs.log")
    app.type_into_editor(EDITOR_SCRIPT)
    app.key("F9")
    time.sleep(0.3)
    app.key("ctrl+End", "Return")
    app.type("b()")
    app.key("F9")
    app.press_button(e2e.CONSOLE_BUTTON)
    if os.path.exists(runs):
        raise JourneyFailed("the call ended before all the input was sent")
    if app.find("^Console$"):
        raise JourneyFailed("the Console button acted during the call")
    # The first run, then the typed text run by the held F9, which calls b().
    read_when(runs, "both runs", lambda data: data == b"run\nrun\n")
    read_when(os.path.join(app.folder, "typed.log"), "b() to run", lambda data: True)
    app.window("^Console$")


JOURNEYS = [
    ("mouse waits", journey_mouse_waits),
    ("editor keys wait", journey_editor_keys_wait),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
