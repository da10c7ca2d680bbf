#!/usr/bin/env python3
"""Journeys of the debugger with a running game, under a window manager: a
conditional breakpoint in TimerMain of the saved main.lua that pauses only
when its condition is true; break on error in a mouse handler; the screen
window below the editor while paused and on top again after; and the
traceback of a red line shown when the pointer rests on it.

    e2e_debugger_game.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys
import time

import e2e
from e2e import JourneyFailed, wait_until
from e2e_debugger import artifacts_dir, dot_rows, highlight_rows
from e2e_screen import root_ids

TIMER_GAME = """n = 0
stopAt = 1000000000
function TimerMain()
  n = n + 1
  local f = io.open("ticks.log", "a") f:write(n, "\\n") f:close()
end
function main() end
function WindowUpdate() end
function MouseMove(x, y) end
function MouseLeftDown(x, y) end
function MouseLeftUp(x, y) end
"""

MOUSE_GAME = """function MouseLeftDown(x, y)
  local t = nil
  return t.x + x
end
function main() end
function WindowUpdate() end
function MouseMove(x, y) end
function MouseLeftUp(x, y) end
"""

TOOLTIP_SCRIPT = """local function inner()
  error("deep down")
end
inner()"""


def ticks(app):
    try:
        with open(os.path.join(app.folder, "ticks.log")) as f:
            return len(f.read().split())
    except FileNotFoundError:
        return 0


def shot(app, window, name):
    """Keeps a screenshot beside the artifacts, for a person to look at."""
    folder = artifacts_dir()
    if folder:
        path = os.path.join(os.path.dirname(folder), "e2e_debugger_game-%s.png" % name)
        app.run("import", "-window", window, path)
        print("e2e_debugger_game: %s is in %s" % (name, path))


def stacking(app):
    return root_ids(app, "_NET_CLIENT_LIST_STACKING")


def above(app, upper, lower):
    order = stacking(app)
    return int(upper) in order and int(lower) in order and order.index(int(upper)) > order.index(int(lower))


def open_game(app, text):
    """Saves main.lua, opens it in the editor and starts the game."""
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(text)
    app.click_editor()
    app.key("ctrl+o")
    app.answer_dialog("^LUA OPEN$", "main.lua")
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, e2e.GAME_AT)
    wait_until("the game on top", lambda: stacking(app)[-1:] == [int(screen)])
    return screen


def caret_to_line(app, line):
    app.xdo("windowactivate", "--sync", app.editor)
    app.click(app.editor, 120, 300)
    app.key("ctrl+Home")
    for _ in range(line - 1):
        app.key("Down")


def check_paused_below(app, screen, what):
    """While paused the editor is in front, the screen window not above it."""
    wait_until("%s: the paused line highlighted" % what, lambda: highlight_rows(app))
    try:
        wait_until("%s: the screen window below the editor" % what, lambda: above(app, app.editor, screen))
    except JourneyFailed:
        raise JourneyFailed("%s: the screen window is above the editor: %s"
                            % (what, [hex(i) for i in stacking(app)])) from None


def check_game_on_top(app, screen, what, console=None):
    """The game above the editor again; above everything but the console
    when the console was the window in use."""
    def probe():
        order = [i for i in stacking(app) if console is None or i != int(console)]
        return order[-1:] == [int(screen)]
    try:
        wait_until("%s: the game on top again" % what, probe)
    except JourneyFailed:
        raise JourneyFailed("%s: the game is not on top again: %s" % (what, [hex(i) for i in stacking(app)])) from None


def tooltip(app):
    """A shown tooltip of the program; it may go while it is looked at."""
    try:
        return app.popup()
    except JourneyFailed:
        return None


def journey_conditional_breakpoint_in_timer(app):
    """F5 on TimerMain's line of the open main.lua and a condition in the
    rule editor of its dot: the game ticks on while it is false, pauses at
    the tick that makes it true; the rule made false again in the rule
    editor while paused, F9 lets it go on for good."""
    screen = open_game(app, TIMER_GAME)
    caret_to_line(app, 5)
    app.key("F5")
    wait_until("a red dot for F5", lambda: dot_rows(app))
    app.key("shift+F5")
    app.dialog("^Breakpoint on line 5$")
    app.type("n >= stopAt")
    app.key("Return")
    app.gone("^Breakpoint on line 5$")
    # The timer, started from the console: false, the game does not stop.
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    app.xdo("windowactivate", "--sync", console)
    app.click(console, 400, 10)
    app.type("SetTimerInterval(40) TimerStart()\n")
    wait_until("ticks with a false condition", lambda: ticks(app) >= 8)
    if highlight_rows(app):
        raise JourneyFailed("paused while the condition was false")
    # True from a tick a little ahead.
    app.xdo("windowactivate", "--sync", console)
    app.click(console, 400, 10)
    app.type("stopAt = n + 3\n")
    check_paused_below(app, screen, "the conditional pause")
    held = ticks(app)
    time.sleep(0.5)  # a dozen intervals: the ticks are held
    if ticks(app) != held:
        raise JourneyFailed("the timer went on ticking while paused (%d, then %d)" % (held, ticks(app)))
    shot(app, "root", "paused-timer")
    # The condition made false in the rule editor while paused (the caret
    # is on the paused line), then F9: no more pauses.
    app.xdo("windowactivate", "--sync", app.editor)
    app.key("shift+F5")
    rule = app.window("^Breakpoint on line 5$")
    app.xdo("windowactivate", "--sync", rule)
    app.key("ctrl+a")
    app.type("n < 0")
    app.key("Return")
    app.gone("^Breakpoint on line 5$")
    app.key("F9")
    check_game_on_top(app, screen, "continue")
    wait_until("the ticks to go on", lambda: ticks(app) >= held + 5)
    if highlight_rows(app):
        raise JourneyFailed("paused again with the condition false")


def journey_break_on_error_in_mouse_handler(app):
    """Shift+F9, then a click on the screen: the call pauses at the line of
    the error; F9 gives the red line as without the switch."""
    screen = open_game(app, MOUSE_GAME)
    app.xdo("windowactivate", "--sync", app.editor)
    app.key("shift+F9")
    app.click(screen, 200, 200)
    check_paused_below(app, screen, "the error's pause")
    if app.pane_lines(app.editor, "editor"):
        raise JourneyFailed("the red line came before the pause ended")
    shot(app, app.editor, "paused-on-error")
    app.xdo("windowactivate", "--sync", app.editor)
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}])
    wait_until("the highlight to go", lambda: not highlight_rows(app))
    check_game_on_top(app, screen, "continue after the error")


def journey_traceback_on_hover(app):
    """The pointer resting on a red line shows its traceback."""
    app.type_into_editor(TOOLTIP_SCRIPT)
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}])
    picture, box = app.pane(app.editor, "editor")
    left, top, right, bottom = box
    row = next(y for y in range(top, bottom) if picture.row(y, left, right) != bytes(e2e.CREAM) * (right - left))
    app.point(app.editor, left + 40, row + 4)
    tip = wait_until("a tooltip", lambda: tooltip(app))
    picture = app.picture(tip, "tooltip")
    if picture.width < 200 or picture.height < 40:
        raise JourneyFailed("the tooltip is too small for a traceback: %dx%d" % (picture.width, picture.height))
    shot(app, "root", "traceback-tooltip")
    # Off the line, it goes.
    app.point(app.editor, 400, 300)
    wait_until("the tooltip to go", lambda: tooltip(app) is None)


JOURNEYS = [
    ("traceback on hover", journey_traceback_on_hover),
    ("break on error in a mouse handler", journey_break_on_error_in_mouse_handler),
    ("conditional breakpoint in TimerMain", journey_conditional_breakpoint_in_timer),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
