#!/usr/bin/env python3
"""Journeys of Escape against scripts whose hooks or error handlers stand in
the way of the long-call watch: a count hook of the script's own, and an
error handler of xpcall that never returns.

    e2e_hooks.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import sys
import time

import e2e
from e2e import JourneyFailed, wait_until

# Loose, the journey's own: the stop once took 10 to 13 s behind a count hook.
STOP_SECONDS = 3.0


def status_dark(app):
    """Whether the status bar shows text (the long call's hint)."""
    picture = app.picture(app.editor, "editor")
    strip = (4, picture.height - 16, 400, picture.height - 3)
    return any(max(picture.pixel(x, y)) < 100
               for y in range(strip[1], strip[3]) for x in range(strip[0], strip[2]))


def stop_with_escape(app, script):
    """Runs the script, presses Escape once it runs long, and gives the
    seconds from the key to the red line painted."""
    app.type_into_editor(script)
    app.key("F9")
    wait_until("the status bar to say the script runs", lambda: status_dark(app))
    pressed = time.monotonic()
    app.key("Escape")
    wait_until("the red line", lambda: app.pane_lines(app.editor, "editor") == [{"red"}], timeout=STOP_SECONDS * 4)
    seconds = time.monotonic() - pressed
    print("e2e_hooks: stopped %.2f s after Escape: %s" % (seconds, script))
    if seconds > STOP_SECONDS:
        raise JourneyFailed("the red line came %.1f s after Escape" % seconds)
    wait_until("the status bar to clear", lambda: not status_dark(app))


def check_runs_again(app, line):
    """The state goes on working: a line of the console prints."""
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    app.focus(console)
    app.type(line + "\n")
    app.wait_pane(console, "console", [{"red"}, {"black"}, {"blue"}])


def journey_count_hook(app):
    """A count hook of the script's own that never comes due does not hold
    the stop back; the script's hook is still set afterwards."""
    stop_with_escape(app, "debug.sethook(function() end, '', 2^31 - 1) while true do end")
    check_runs_again(app, "print(select(3, debug.gethook()))")


def journey_xpcall_handler(app):
    """Escape ends an error handler of xpcall that loops."""
    stop_with_escape(app, "xpcall(error, function() while true do end end)")
    check_runs_again(app, "print(1)")


JOURNEYS = [
    ("count hook", journey_count_hook),
    ("xpcall handler", journey_xpcall_handler),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
