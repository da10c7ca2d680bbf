#!/usr/bin/env python3
"""Journeys of the windows' stacking while a game's topmost screen window is
shown, on a 1366x768 screen as a laptop has: every dialog and question
stands above the game, with the focus, and the game is on top again once it
closes; the console comes above the game and a click puts the game back;
Enter on the error box of a console line runs the line no second time.

Under openbox by default; with --bare, the dialog journeys again without a
window manager, where the stacking is the X server's own order.

    e2e_stacking.py ORVANE_BINARY [--bare] [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys
import time

import e2e
from e2e import JourneyFailed, log_lines, read_when, wait_until
from e2e_screen import MAGENTA, geometry, root_ids

SCREEN_SIZE = "1366x768x24"

# Paints the whole screen window magenta, so that any part of it that shows
# through a dialog is seen in a screenshot of the root window.
GAME = r"""
function paint() SetPixelColor("0xFF00FF") ClearScreen() end
function WindowUpdate() paint() end
function main() paint() end
function MouseLeftDown(x, y) end
function MouseLeftUp(x, y) end
function MouseMove(x, y) end
"""

# Left of the centred screen window, the editor's text is not covered.
EDITOR_TEXT_AT = (120, 300)


class Stacking:
    """The order of the program's windows, bottom first: the window
    manager's _NET_CLIENT_LIST_STACKING, or with none the root window's
    children as the server stacks them."""

    def __init__(self, app, bare):
        self.app, self.bare = app, bare

    def order(self):
        if not self.bare:
            return root_ids(self.app, "_NET_CLIENT_LIST_STACKING")
        # xwininfo lists the children top first; only mapped ones count.
        ids = []
        for line in self.app.run("xwininfo", "-root", "-children").decode().splitlines():
            words = line.split()
            if words and words[0].startswith("0x") and '"' in line:
                ids.append(int(words[0], 16))
        mapped = [i for i in ids if b"IsViewable" in self.app.run("xwininfo", "-id", hex(i))]
        return list(reversed(mapped))

    def top(self):
        order = self.order()
        return order[-1] if order else None

    def above(self, upper, lower):
        order = self.order()
        return int(upper) in order and int(lower) in order and order.index(int(upper)) > order.index(int(lower))

    def active(self):
        if not self.bare:
            return (root_ids(self.app, "_NET_ACTIVE_WINDOW") or [None])[0]
        return int(self.app.xdo("getwindowfocus", "-f").decode().strip())

    def describe(self):
        return [hex(i) for i in self.order()]


def start_game(app):
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(GAME)
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    wait_until("the game's picture", lambda: app.picture(screen, "game").pixel(400, 300) == MAGENTA)
    return screen


def type_into_editor(app, text, bare=False):
    if bare:
        app.focus(app.editor)
    else:
        app.xdo("windowactivate", "--sync", app.editor)
    app.click(app.editor, *EDITOR_TEXT_AT)
    app.key("ctrl+End")
    app.type(text)


def check_above_game(app, stack, window, screen, what):
    """The window is the top of the stack, has the focus, stands over the
    game and is what the screen shows there, with none of the game's
    magenta coming through."""
    try:
        wait_until("%s to be the top window" % what, lambda: stack.top() == int(window))
    except JourneyFailed:
        raise JourneyFailed("%s: %s is not the top of the stack %s" % (what, window, stack.describe())) from None
    wait_until("%s to have the focus" % what, lambda: stack.active() == int(window))
    left, top, width, height = geometry(app, window)
    if left < 0 or top < 0 or left + width > 1366 or top + height > 768:
        raise JourneyFailed("%s: not whole on the screen at %s" % (what, (left, top, width, height)))
    s_left, s_top, s_width, s_height = geometry(app, screen)
    overlap = (max(left, s_left), max(top, s_top), min(left + width, s_left + s_width),
               min(top + height, s_top + s_height))
    if overlap[0] >= overlap[2] or overlap[1] >= overlap[3]:
        raise JourneyFailed("%s: does not stand over the screen window" % what)
    shot = app.picture("root", what + "-root")
    mine = app.picture(window, what)
    magenta = sum(1 for y in range(overlap[1], overlap[3], 3) for x in range(overlap[0], overlap[2], 3)
                  if shot.pixel(x, y) == MAGENTA)
    if magenta:
        raise JourneyFailed("%s: the game shows through it (%d sampled pixels)" % (what, magenta))
    if shot.pixel(left + width // 2, top + height // 2) != mine.pixel(width // 2, height // 2):
        raise JourneyFailed("%s: the screen does not show its middle" % what)


def check_game_on_top(app, stack, screen, what):
    try:
        wait_until("the game on top after " + what, lambda: stack.top() == int(screen))
    except JourneyFailed:
        raise JourneyFailed("after %s the game is not on top: %s" % (what, stack.describe())) from None


def dialog_round(app, stack, screen, keys, title, what, answer):
    """Opens a dialog with keys from the editor, checks it above the game,
    answers it with its own keys, and checks the game on top again."""
    type_into_editor(app, "", stack.bare)
    app.key(*keys)
    window = app.window(title)
    check_above_game(app, stack, window, screen, what)
    answer()
    app.gone(title)
    check_game_on_top(app, stack, screen, what)


def dialogs_over_the_game(app, bare):
    stack = Stacking(app, bare)
    screen = start_game(app)
    check_game_on_top(app, stack, screen, "Game Start")
    type_into_editor(app, "x = 1", bare)

    # Save of the untitled text asks for a name; Escape cancels.
    dialog_round(app, stack, screen, ["ctrl+s"], "^LUA SAVE$", "save", lambda: app.key("Escape"))
    # Save As, answered with a typed name: the file is written.
    def save_as():
        app.key("ctrl+a")
        app.type("typed")
        app.key("Return")
    dialog_round(app, stack, screen, ["ctrl+alt+s"], r"^LUA SAVE AS\.\.\.$", "save as", save_as)
    read_when(os.path.join(app.folder, "typed.lua"), "typed.lua on disk")
    app.dismiss_completion()
    # Open, cancelled; the game goes on in its state.
    dialog_round(app, stack, screen, ["ctrl+o"], "^LUA OPEN$", "open", lambda: app.key("Escape"))
    # New with changes asks "Save?"; Escape is its Cancel and keeps the text.
    type_into_editor(app, " y = 2", bare)
    dialog_round(app, stack, screen, ["ctrl+n"], r"^Save\?$", "new", lambda: app.key("Escape"))
    # A box of ShowMessage from RUN, closed with Enter.
    type_into_editor(app, "\nShowMessage('over the game')", bare)
    dialog_round(app, stack, screen, ["F9"], "^Orvane$", "ShowMessage", lambda: app.key("Return"))
    if bare:
        return  # with no window manager nothing asks a window to close
    # Closing with changes asks "Save?"; No ends the program.
    type_into_editor(app, "", bare)
    app.key("alt+F4")
    box = app.window(r"^Save\?$")
    check_above_game(app, stack, box, screen, "close")
    app.key("alt+n")
    try:
        app.process.wait(timeout=e2e.WAIT_SECONDS)
    except Exception:
        raise JourneyFailed("No of the closing question did not end the program") from None


def journey_dialogs_over_the_game(app):
    """Save, Save As, Open, New's and closing's "Save?" and a ShowMessage
    box, each opened while the game is shown: above the game, focused,
    answered by its keys; then the game is on top again."""
    dialogs_over_the_game(app, bare=False)


def journey_dialogs_over_the_game_bare(app):
    """The same with no window manager, the server's stacking order read."""
    dialogs_over_the_game(app, bare=True)


def journey_console_over_the_game(app):
    """The Console button while the game is shown brings the console above
    it, focused and visible; a click on the game puts it back above; the
    game stays above the editor throughout."""
    stack = Stacking(app, False)
    screen = start_game(app)
    app.xdo("windowactivate", "--sync", app.editor)
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    check_above_game(app, stack, console, screen, "console")
    if not stack.above(screen, app.editor):
        raise JourneyFailed("with the console shown the game is below the editor: %s" % stack.describe())
    app.type("print('typed here')")
    app.key("Return")
    app.wait_pane(console, "console", [{"black"}, {"blue"}])

    # The screen is taller than the console; its bottom edge stays uncovered.
    left, top, width, height = geometry(app, screen)
    c_left, c_top, c_width, c_height = geometry(app, console)
    app.click(screen, width // 2, c_top + c_height - top + (top + height - c_top - c_height) // 2)
    check_game_on_top(app, stack, screen, "a click on the game")
    if not stack.above(console, app.editor):
        raise JourneyFailed("the console went below the editor: %s" % stack.describe())


# Fails in a screen function, which shows the error box; counts its runs.
FAILING_LINE = ('n = (n or 0) + 1 local f = io.open("runs.log", "a") f:write(n, "\\n") f:close() '
                'ImageOut(0, 0, "missing.bmp")')


def journey_error_box_of_a_console_line(app):
    """A console line that fails in a screen function opens its error box
    above the game; Enter closes it, the line does not run again, and the
    console is above the game again, as before the box."""
    stack = Stacking(app, False)
    screen = start_game(app)
    app.xdo("windowactivate", "--sync", app.editor)
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    wait_until("the console to have the focus", lambda: stack.active() == int(console))
    app.type(FAILING_LINE)
    app.key("Return")
    box = app.window("^Orvane$")
    check_above_game(app, stack, box, screen, "error box")
    runs = os.path.join(app.folder, "runs.log")
    app.key("Return")
    app.gone("^Orvane$")
    time.sleep(1.0)
    if app.find("^Orvane$"):
        raise JourneyFailed("a second error box opened after Enter closed the first")
    if log_lines(runs) != ["1"]:
        raise JourneyFailed("the line ran %s times" % log_lines(runs))
    # The console in use is above the game again, as it was.
    check_above_game(app, stack, console, screen, "console after its box")


JOURNEYS = [
    ("dialogs over the game", journey_dialogs_over_the_game),
    ("console over the game", journey_console_over_the_game),
    ("error box of a line", journey_error_box_of_a_console_line),
]

BARE_JOURNEYS = [
    ("dialogs, no wm", journey_dialogs_over_the_game_bare),
]

if __name__ == "__main__":
    bare = "--bare" in sys.argv
    if bare:
        sys.argv.remove("--bare")
    sys.exit(e2e.main(BARE_JOURNEYS if bare else JOURNEYS, window_manager=not bare, screen_size=SCREEN_SIZE))
