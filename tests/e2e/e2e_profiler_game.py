#!/usr/bin/env python3
"""Journey of the profiler on a running game: Game Start, Ctrl+F9 in the
screen window starts profiling its events, Ctrl+F9 again stops it and the
editor's Profile panel shows the frame strip, whose stutters stand out in
red; a click chooses one, and Page Down goes on to the next.

    e2e_profiler_game.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import sys
import time

import e2e
from e2e import JourneyFailed, wait_until

YELLOW = (255, 255, 0)  # behind the chosen tick
PANEL_TOP = 300  # the Profile panel lies below this, in the editor window

# Ticks every 30 ms; every eighth tick runs some 50 ms long.
GAME = """local n = 0
local function busy(k)
  local x = 0
  for i = 1, k do x = x + i end
  return x
end
local function stutter() local x = busy(6000000) return x end
function TimerMain()
  n = n + 1
  busy(50000)
  if n % 8 == 0 then stutter() end
  if n == 2 then io.open("ticking.log", "w"):close() end
end
function WindowUpdate() TextOut(10, 10, "profiled game") end
function main() SetTimerInterval(30) TimerStart() end
"""


def artifacts_dir():
    if "--artifacts" in sys.argv:
        return sys.argv[sys.argv.index("--artifacts") + 1]
    return None


def cells(app, colour):
    """(x, y) of the editor's pixels of a colour below the panel's top."""
    picture = app.picture(app.editor, "editor")
    return {(x, y) for y in range(PANEL_TOP, picture.height) for x in range(picture.width)
            if picture.pixel(x, y) == colour}


def columns(found):
    return sorted({x for x, _ in found})


def runs(xs):
    """The runs of neighbouring columns, as (first, last)."""
    spans = []
    for x in xs:
        if spans and x == spans[-1][1] + 1:
            spans[-1] = (spans[-1][0], x)
        else:
            spans.append((x, x))
    return spans


def journey_profile_game(app):
    with open(os.path.join(app.folder, "main.lua"), "w") as f:
        f.write(GAME)
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, e2e.GAME_AT)
    e2e.read_when(os.path.join(app.folder, "ticking.log"), "the game to tick", lambda data: True)
    app.focus(screen)
    app.key("ctrl+F9")
    time.sleep(2.5)  # some eighty ticks, ten of them stutters
    app.focus(screen)
    app.key("ctrl+F9")
    # The strip's stutters: red bars in the panel.
    stutters = wait_until("the frame strip's stutters", lambda: runs(columns(cells(app, e2e.RED))))
    if len(stutters) < 3:
        raise JourneyFailed("the strip shows %d stutters, not some ten" % len(stutters))
    folder = artifacts_dir()
    if folder:
        shot = os.path.join(os.path.dirname(folder), "e2e_profiler_game-strip.png")
        app.run("import", "-window", app.editor, shot)
        print("e2e_profiler_game: the frame strip is in " + shot)
    # The longest tick is chosen at first; a click on the first stutter
    # chooses it.
    first, last = stutters[0]
    red = cells(app, e2e.RED)
    bottom = max(y for x, y in red if first <= x <= last)
    app.click(app.editor, (first + last) // 2, bottom - 1)

    def chosen_near(span):
        yellow = columns(cells(app, YELLOW))
        return yellow and span[0] - 3 <= yellow[0] and yellow[-1] <= span[1] + 3

    wait_until("the first stutter to be chosen", lambda: chosen_near(stutters[0]))
    # Page Down goes to the next stutter.
    app.key("Next")
    wait_until("Page Down to choose the next stutter", lambda: chosen_near(stutters[1]))
    # Profiling has stopped: the game ticks on, and the panel stays as it was.
    time.sleep(0.5)
    if runs(columns(cells(app, e2e.RED))) != stutters:
        raise JourneyFailed("the strip changed after profiling stopped")


JOURNEYS = [
    ("profile game", journey_profile_game),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
