#!/usr/bin/env python3
"""Journeys of the debugger in the editor: a breakpoint set by a click in
the line margin, RUN pausing on it with the line marked, the console used
while paused, F9 going on, and Escape stopping the paused call.

    e2e_debugger.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys

import e2e
from e2e import JourneyFailed, wait_until

YELLOW = (255, 255, 0)
MARGIN = (0, 40)  # the line numbers' margin, in editor window pixels
TEXT_TOP = 90  # below the status panel, whose "Source" turns red


def artifacts_dir():
    if "--artifacts" in sys.argv:
        return sys.argv[sys.argv.index("--artifacts") + 1]
    return None


def rows_of(app, colour, left, right):
    """The window rows where the colour shows between the columns."""
    picture = app.picture(app.editor, "editor")
    return [y for y in range(TEXT_TOP, picture.height)
            if any(picture.pixel(x, y) == colour for x in range(left, min(right, picture.width)))]


def dot_rows(app):
    return rows_of(app, e2e.RED, *MARGIN)


def highlight_rows(app):
    return rows_of(app, YELLOW, 200, 600)


def set_breakpoint_by_click(app, text, line):
    """Types the text, finds where the line's row is with F5 on it (and off
    again), then sets the breakpoint with a click in the margin there."""
    app.type_into_editor(text)
    app.key("ctrl+Home")
    for _ in range(line - 1):
        app.key("Down")
    app.key("F5")
    wait_until("a red dot for F5", lambda: dot_rows(app))
    rows = dot_rows(app)
    middle = (rows[0] + rows[-1]) // 2
    app.key("F5")
    wait_until("the dot to go with F5 again", lambda: not dot_rows(app))
    app.click(app.editor, 12, middle)
    wait_until("a red dot for the margin click", lambda: dot_rows(app))
    return middle


def journey_pause_console_continue(app):
    """A breakpoint set by a click pauses RUN on its line; the console runs
    a line meanwhile in the paused frame, changing its local; F9 from the
    console lets the call go on."""
    middle = set_breakpoint_by_click(app, "local x = 1\nprint(x)\nprint('end')", 2)
    app.key("F9")
    wait_until("the paused line highlighted", lambda: highlight_rows(app))
    rows = highlight_rows(app)
    if not rows[0] <= middle <= rows[-1]:
        raise JourneyFailed("the highlight (rows %d-%d) is not on the breakpoint's line (row %d)"
                            % (rows[0], rows[-1], middle))
    if app.pane_lines(app.editor, "editor"):
        app.faults.append("the paused line's print ran before the pause ended")
    folder = artifacts_dir()
    if folder:
        shot = os.path.join(os.path.dirname(folder), "e2e_debugger-paused.png")
        app.run("import", "-window", app.editor, shot)
        print("e2e_debugger: the paused editor is in " + shot)
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    app.focus(console)
    app.click(console, 400, 10)
    app.type("x = 5\n")
    app.wait_pane(console, "console", [{"black"}])
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"blue"}, {"blue"}])
    wait_until("the highlight to go", lambda: not highlight_rows(app))
    app.wait_pane(console, "console", [{"black"}, {"blue"}, {"blue"}])
    # The dot stays for the next RUN.
    if not dot_rows(app):
        raise JourneyFailed("the breakpoint went with the run")


def journey_escape_while_paused(app):
    """Escape ends the paused call as it ends a running one."""
    set_breakpoint_by_click(app, "print('a')\nprint('b')", 2)
    app.key("F9")
    wait_until("the paused line highlighted", lambda: highlight_rows(app))
    app.key("Escape")
    app.wait_pane(app.editor, "editor", [{"blue"}, {"red"}])
    wait_until("the highlight to go", lambda: not highlight_rows(app))
    # RUN works again afterwards, and pauses again.
    app.key("F9")
    wait_until("the second pause", lambda: highlight_rows(app))
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"blue"}, {"red"}, {"blue"}, {"blue"}])


STEP_SCRIPT = """function f()
  local v = 1
  return v
end
f()
print('done')"""


def line_rows(app):
    """The middle rows of the first two lines, found with F5 on each."""
    middles = []
    app.key("ctrl+Home")
    for line in (1, 2):
        app.key("F5")
        wait_until("a dot on line %d" % line, lambda: dot_rows(app))
        rows = dot_rows(app)
        middles.append((rows[0] + rows[-1]) / 2)
        app.key("F5")
        wait_until("the dot to go", lambda: not dot_rows(app))
        app.key("Down")
    return middles[0], middles[1] - middles[0]


def paused_line(app, known, expected):
    """Waits until the highlight is on the expected line (from 1), counted
    in highlight heights from a known pause (its line, top and height)."""
    line, top, height = known
    def probe():
        rows = highlight_rows(app)
        return rows and round((rows[0] - top) / height) + line == expected
    wait_until("the pause on line %d" % expected, probe)


def journey_step_keys(app):
    """F7 steps into a function, F8 over its line, Shift+F8 out to the
    caller's line, F8 on, and F9 to the end."""
    app.type_into_editor(STEP_SCRIPT)
    first, height = line_rows(app)
    app.click(app.editor, 12, int(first + 4 * height))
    wait_until("a red dot for the margin click", lambda: dot_rows(app))
    app.key("F9")
    wait_until("the pause on the breakpoint", lambda: highlight_rows(app))
    rows = highlight_rows(app)
    if not rows[0] <= first + 4 * height <= rows[-1]:
        raise JourneyFailed("the first pause is not on line 5")
    known = (5, rows[0], rows[-1] - rows[0] + 1)
    for key, line in (("F7", 2), ("F8", 3), ("shift+F8", 5), ("F8", 6)):
        app.key(key)
        paused_line(app, known, line)
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"blue"}])
    wait_until("the highlight to go", lambda: not highlight_rows(app))


JOURNEYS = [
    ("step keys", journey_step_keys),
    ("pause console continue", journey_pause_console_continue),
    ("escape while paused", journey_escape_while_paused),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
