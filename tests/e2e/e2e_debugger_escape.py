#!/usr/bin/env python3
"""Journeys of Escape while the debugger is paused: a value whose
__tostring never ends is stopped by Escape as the panel shows it, the pause
stays, and F9 goes on.

    e2e_debugger_escape.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import sys

import e2e
from e2e import JourneyFailed, wait_until
from e2e_debugger import dot_rows, highlight_rows

LOOPING_VALUE = ("local t = setmetatable({}, {__tostring = function() while true do end end})\n"
                 "print('after')")


def journey_escape_stops_a_looping_value(app):
    """The pause's panel runs the local's __tostring, which loops: the
    windows stay painted, Escape stops only that, the paused line stays
    marked, and F9 lets the call go on to its print."""
    app.type_into_editor(LOOPING_VALUE)
    app.key("F5")
    wait_until("a red dot for F5", lambda: dot_rows(app))
    app.key("F9")
    # Painted while the value's code runs.
    wait_until("the paused line highlighted", lambda: highlight_rows(app))
    app.key("Escape")
    app.wait_pane(app.editor, "editor", [{"red"}])
    if not highlight_rows(app):
        raise JourneyFailed("the pause ended with the value's Escape")
    app.key("F9")
    app.wait_pane(app.editor, "editor", [{"red"}, {"blue"}])
    wait_until("the highlight to go", lambda: not highlight_rows(app))


JOURNEYS = [
    ("escape stops a looping value", journey_escape_stops_a_looping_value),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
