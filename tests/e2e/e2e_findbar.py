#!/usr/bin/env python3
"""The find bar on the real binary under a window manager (openbox) on a
1366 x 768 screen, with real keys: opening it, a long search text, "Not
found", replace all and Escape, from the field and from the text, never
change the editor window's place or size, also when the window has been
made as short as it goes.

    e2e_findbar.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import sys
import time

import e2e
from e2e import CREAM, JourneyFailed, wait_until

# The laptop screen the window must keep its size on.
e2e.SCREEN_SIZE = "1366x768x24"

# One line of Lua whose only x's are the 24 in its string: a blue line
# while they are there, a red one once Replace all has doubled them.
SCRIPT = 'if #"%s" == 24 then print("same") else error("replaced") end' % ("x" * 24)
LONG_SEARCH = "w" * 150

# Tabs from the find field, in the bar's order: Next, Previous, the three
# options, Close, then the replace field, Replace and Replace all.
TABS_TO_REPLACE_FIELD = 7
TABS_TO_REPLACE_ALL = 9


def geometry(app):
    """Left, top, width and height of the editor window on the screen."""
    info = app.run("xwininfo", "-id", app.editor).decode()
    field = lambda name: int(info.split(name + ":", 1)[1].split()[0])
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def pane_bottom(app):
    """The bottom of the editor's cream output pane: the find bar, when it
    shows, lies between it and the status bar."""
    box = app.picture(app.editor, "editor").bounds(CREAM)
    if box is None:
        raise JourneyFailed("no cream output pane in the editor")
    return box[3]


def keeps_size(app, before, what):
    """The window's place and size stay as they were, a while long."""
    for _ in range(4):
        now = geometry(app)
        if now != before:
            raise JourneyFailed("%s: the editor window went from %s to %s (left, top, width, height)"
                                % (what, before, now))
        time.sleep(0.1)


def journey_find_bar_keeps_the_window(app):
    app.type_into_editor(SCRIPT)
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"blue"}])
    before = geometry(app)
    closed_bottom = pane_bottom(app)

    app.key("ctrl+f")
    open_bottom = wait_until("the find bar to show",
                             lambda: (lambda b: b if b < closed_bottom else None)(pane_bottom(app)))
    keeps_size(app, before, "Ctrl+F")

    app.type(LONG_SEARCH)
    keeps_size(app, before, "a long search text")
    app.key("Return")
    keeps_size(app, before, "Not found")

    app.key("ctrl+a")
    app.type("x")
    app.key("ctrl+h")
    wait_until("the replace row to show",
               lambda: (lambda b: b if b < open_bottom else None)(pane_bottom(app)))
    keeps_size(app, before, "Ctrl+H")
    app.key(*["Tab"] * TABS_TO_REPLACE_FIELD)
    app.type("yy")
    app.key(*["Tab"] * (TABS_TO_REPLACE_ALL - TABS_TO_REPLACE_FIELD), "space")
    keeps_size(app, before, "Replaced 24")

    app.key("Escape")
    wait_until("Escape in the bar to close it", lambda: pane_bottom(app) == closed_bottom)
    keeps_size(app, before, "Escape in the bar")
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"blue"}, {"red"}])

    # Escape in the text closes it too.
    app.key("ctrl+f")
    wait_until("the find bar to show again", lambda: pane_bottom(app) == open_bottom)
    app.click_editor()
    app.key("Escape")
    wait_until("Escape in the text to close the bar", lambda: pane_bottom(app) == closed_bottom)
    keeps_size(app, before, "Escape in the text")


def journey_find_bar_in_a_short_window(app):
    """Made as short as the window manager lets it be, the window still
    has room for the bar with its replace row."""
    app.xdo("windowsize", "--sync", app.editor, 800, 100)
    before = wait_until("the window to be made short", lambda: (lambda g: g if g[3] < 400 else None)(geometry(app)))
    # On the first line of the text, which a short window still shows.
    app.focus(app.editor)
    app.click(app.editor, 400, app.toolbar_top + e2e.TOOLBAR_HEIGHT + e2e.STATUS_STRIP_HEIGHT + 8)
    closed_bottom = pane_bottom(app)
    app.key("ctrl+f")
    # The bar takes room from the panes, or the window grows to make room.
    wait_until("the find bar to show",
               lambda: pane_bottom(app) < closed_bottom or geometry(app) != before)
    keeps_size(app, before, "Ctrl+F in a short window")
    app.key("ctrl+h")
    keeps_size(app, before, "Ctrl+H in a short window")
    app.key("Escape")
    wait_until("Escape to close the bar", lambda: pane_bottom(app) == closed_bottom)
    keeps_size(app, before, "Escape in a short window")


JOURNEYS = [
    ("find bar keeps the window", journey_find_bar_keeps_the_window),
    ("find bar in a short window", journey_find_bar_in_a_short_window),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
