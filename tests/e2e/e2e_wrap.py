#!/usr/bin/env python3
"""Typing into a large script while the editor still wraps its lines in the
background, on the real binary: every key lands, in order, and the text
saved is the file with just what was typed.

    e2e_wrap.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys

import e2e
from e2e import JourneyFailed, read_when, wait_until

# Some megabytes of short lines: seconds of background wrapping.
LINES = 200000
TYPED = "-- typed while the lines wrap"


def journey_typing_while_wrapping(app):
    lines = b"".join(b"local a%07d = %d * k + 1\r\n" % (i, (i * 7919) % 1000000) for i in range(LINES))
    path = os.path.join(app.folder, "big.lua")
    with open(path, "wb") as out:
        out.write(lines)
    app.click_editor()
    app.key("ctrl+o")
    app.answer_dialog("^LUA OPEN$", "big.lua")
    wait_until("the title to name big.lua", lambda: app.title(app.editor).endswith(" - big.lua"))
    # At once, while the wrapping goes on: at the top, then at the end, far
    # past where the wrapping has got to.
    app.key("ctrl+Home")
    app.type(TYPED + "\n")
    app.key("ctrl+End")
    app.type(TYPED)
    app.key("ctrl+s")
    expected = (TYPED + "\r\n").encode() + lines + TYPED.encode()
    data = read_when(path, "big.lua saved", lambda d: len(d) >= len(expected))
    if data != expected:
        at = next((i for i, (a, b) in enumerate(zip(data, expected)) if a != b), min(len(data), len(expected)))
        raise JourneyFailed("big.lua differs from what was typed at byte %d: %r, not %r"
                            % (at, data[max(0, at - 20):at + 20], expected[max(0, at - 20):at + 20]))
    # Nothing went wrong on the way.
    app.wait_pane(app.editor, "editor", [])


JOURNEYS = [
    ("typing while wrapping", journey_typing_while_wrapping),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS))
