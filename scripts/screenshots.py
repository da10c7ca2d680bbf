#!/usr/bin/env python3
"""Makes the pictures in docs/ from the real program under Xvfb.

    scripts/screenshots.py [BUILD_DIR [FAILURE_DIR]]      (default: build)

Writes docs/editor.png, docs/console.png and docs/screen.png for the
README, and docs/painter.png, docs/bounce.png and docs/target.png of the
example games. Run it again whenever the look of a window changes. Needs
what the end-to-end test needs: Xvfb, xdotool and ImageMagick. When a step
fails, pictures of the windows go to FAILURE_DIR if it is given.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import e2e  # noqa: E402  (the driver of the end-to-end test)

DOCS = os.path.join(ROOT, "docs")

EDITOR_SCRIPT = """\
-- Squares, and a mistake on purpose
for i = 1, 3 do
  print(i .. " squared is " .. i * i)
end
print("total: " .. totl + 1)"""

CONSOLE_LINES = [
    'name = "Orvane"',
    'print("Hello from " .. name)',
    'print(#name * 6, math.sqrt(2))',
    'for i = 1, 3 do print(name:sub(1, i)) end',
    'print(nosuch.field)',
]


def save(app, window, name):
    path = os.path.join(DOCS, name)
    app.run("import", "-window", window, "png:" + path)
    print("screenshots: wrote", os.path.relpath(path, ROOT))


def settle(seconds=0.4):
    # Long enough for the program to paint what it was just told to.
    time.sleep(seconds)


def editor_and_console(app):
    app.type_into_editor(EDITOR_SCRIPT)
    app.key("ctrl+alt+s")
    app.answer_dialog(r"^LUA SAVE AS\.\.\.$", "squares")
    app.key("ctrl+Home", "F9")
    app.wait_pane(app.editor, "editor", [{"blue"}] * 3 + [{"red"}])
    settle()
    save(app, app.editor, "editor.png")

    app.press_button(e2e.RESET_BUTTON)  # a fresh state and empty panes
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    app.focus(console)
    app.click(console, 400, 10)
    for line in CONSOLE_LINES:
        app.type(line)
        app.key("Return")
    e2e.wait_until("the console's last line", lambda: app.pane_lines(console, "console")[-1:] == [{"red"}])
    app.type("print(name:upper())")  # left in the input line, not run
    settle()
    save(app, console, "console.png")
    app.key("ctrl+a", "BackSpace")
    app.press_button(e2e.CONSOLE_BUTTON)
    app.gone("^Console$")


def play(app, folder, actions, name):
    """Game Start in a folder, some play, and a picture of the screen."""
    # The Open button resets the state first, so that the game before stops
    # drawing: its bitmaps would not be found once the folder changes. The
    # open dialog makes its folder current, so Game Start runs there.
    app.press_button(e2e.OPEN_BUTTON)
    app.answer_dialog("^LUA OPEN$", os.path.join(folder, "main.lua"))
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window(r"^(Screen|Target practice|Painter|Bounce|Catch the star).*")
    app.move(screen, e2e.GAME_AT)
    settle(1.0)
    actions(app, screen)
    save(app, screen, name)


def catch_the_star(app, screen):
    for x, y in [(200, 300), (420, 260), (600, 380)]:
        app.click(screen, x, y)
        settle(0.3)
    settle(1.0)


def paint(app, screen):
    def stroke(points, button_clicks=()):
        app.point(screen, *points[0])
        app.xdo("mousedown", 1)
        for x, y in points[1:]:
            app.point(screen, x, y)
            time.sleep(0.01)
        app.xdo("mouseup", 1)

    import math

    # A smiling face: a ring, two eyes and a smile, in three colours.
    app.click(screen, 8 + 7 * 40 + 16, 22)  # blue
    app.click(screen, 400, 300, 3)  # brush 8
    stroke([(400 + int(170 * math.cos(a / 40 * 2 * math.pi)), 330 + int(170 * math.sin(a / 40 * 2 * math.pi)))
            for a in range(41)])
    app.click(screen, 8 + 1 * 40 + 16, 22)  # grey
    app.click(screen, 400, 300, 3)  # brush 16
    for cx in (335, 465):
        stroke([(cx, 270), (cx, 290)])
    app.click(screen, 8 + 2 * 40 + 16, 22)  # red
    stroke([(400 + int(95 * math.cos(math.pi * (0.15 + 0.7 * a / 20))), 340 + int(75 * math.sin(math.pi * (0.15 + 0.7 * a / 20))))
            for a in range(21)])
    app.click(screen, 8 + 5 * 40 + 16, 22)  # green
    settle()


def bounce(app, screen):
    for x in (200, 500):
        app.click(screen, x, 150)
        settle(0.2)
    for x in range(300, 520, 20):
        app.point(screen, x, 400)
        time.sleep(0.05)
    settle(0.6)


def shoot(app, screen):
    for x, y in [(120, 500), (700, 90), (330, 420)]:
        app.click(screen, x, y)
        settle(0.2)
    settle(1.5)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    binary = os.path.join(build, "src", "orvane")
    if not os.access(binary, os.X_OK):
        sys.exit("screenshots: no program at %s; build it first (make build)" % binary)
    work = tempfile.mkdtemp(prefix="orvane-shots-")
    examples = os.path.join(work, "examples")
    shutil.copytree(os.path.join(ROOT, "examples"), examples)
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    log = open(os.path.join(work, "programs.log"), "w+b")
    display = e2e.Display(log)
    app = None
    signal.signal(signal.SIGALRM, e2e.on_deadline)
    signal.alarm(e2e.OVERALL_SECONDS)
    try:
        display.start()
        app = e2e.Orvane(binary, display, examples, runtime, log)
        app.start()
        editor_and_console(app)
        games = [("target", shoot, "target.png"), ("bounce", bounce, "bounce.png"), ("painter", paint, "painter.png")]
        if os.path.exists(os.path.join(examples, "main.lua")):
            games.append((".", catch_the_star, "screen.png"))
        else:
            print("screenshots: examples/main.lua is missing; the target game stands in for it")
            games.append(("target", shoot, "screen.png"))
        for folder, actions, name in games:
            play(app, os.path.normpath(os.path.join(examples, folder)), actions, name)
    except (e2e.JourneyFailed, e2e.Deadline) as failure:
        if app is not None and len(sys.argv) > 2:
            e2e.save_pictures(app, sys.argv[2], "screenshots")
        log.seek(0)
        sys.exit("screenshots: %s\n%s" % (failure, log.read().decode(errors="replace")))
    finally:
        signal.alarm(0)
        if app is not None:
            app.stop()
        display.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
