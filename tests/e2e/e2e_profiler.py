#!/usr/bin/env python3
"""Journeys of the profiler: Ctrl+F9 on the editor's text runs it and
shades the margin beside the line numbers by each line's share, with the
Profile panel's table below; its first row leads to the hottest function.

    e2e_profiler.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys

import e2e
from e2e import JourneyFailed, wait_until

TEXT_TOP = 90  # below the status panel
MARGINS = 120  # the line numbers and the heat lie left of this

SCRIPT = """local x = 0
local function hot()
  for i = 1, 6000000 do x = x + i end
end
local function warm()
  for i = 1, 1200000 do x = x + i end
end
hot() warm()
print('profiled')"""


def artifacts_dir():
    if "--artifacts" in sys.argv:
        return sys.argv[sys.argv.index("--artifacts") + 1]
    return None


def red_cells(app):
    """(x, y) of the margins' pixels in full red: the hottest line's heat,
    and a breakpoint's dot."""
    picture = app.picture(app.editor, "editor")
    return {(x, y) for y in range(TEXT_TOP, picture.height) for x in range(0, min(MARGINS, picture.width))
            if picture.pixel(x, y) == e2e.RED}


def rows(cells):
    return sorted({y for _, y in cells})


def journey_profile_script(app):
    """Ctrl+F9 runs the text once, the hottest line's margin turns red, and
    Enter on the table's first row takes the caret to the hot function."""
    app.type_into_editor(SCRIPT)
    app.key("ctrl+F9")
    app.wait_pane(app.editor, "editor", [{"blue"}])
    heat = wait_until("the hottest line's heat", lambda: red_cells(app))
    heat_rows = rows(heat)
    folder = artifacts_dir()
    if folder:
        shot = os.path.join(os.path.dirname(folder), "e2e_profiler-heat.png")
        app.run("import", "-window", app.editor, shot)
        print("e2e_profiler: the heat and the table are in " + shot)
    # The table has the keys: its first row is current; Enter leads to its
    # function's line, and F5 there shows where that is.
    app.key("Return")
    app.key("F5")
    dots = wait_until("a breakpoint's dot", lambda: red_cells(app) - heat)
    dot_rows = rows(dots)
    height = heat_rows[-1] - heat_rows[0] + 1
    middle_heat = (heat_rows[0] + heat_rows[-1]) / 2
    middle_dot = (dot_rows[0] + dot_rows[-1]) / 2
    # The hottest line is the loop, just below the function's first line (a
    # breakpoint there may go on to the loop); warm's lines are far below.
    if not middle_heat - 1.5 * height <= middle_dot <= middle_heat + height / 2:
        raise JourneyFailed("the first row led to the row at %d, not one line above the heat at %d"
                            % (middle_dot, middle_heat))
    app.key("F5")
    # An edit takes the heat off.
    app.key("ctrl+End")
    app.type(" ")
    wait_until("the heat to go with the edit", lambda: not red_cells(app))


JOURNEYS = [
    ("profile script", journey_profile_script),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
