#!/usr/bin/env python3
"""Journeys of the keyboard and of ending the program, under a window
manager (openbox), with real key events on the real windows: Exit and
closing with the console and the screen window shown, the closing question
that only Yes or No closes, chords that type nothing, the toolbar reached by
Ctrl+Tab, the editor's shortcuts from the other windows, a held Enter in the
console under load, and the file dialog's completion list.

    e2e_keys.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import subprocess
import sys
import time

import e2e
from e2e import JourneyFailed, log_lines, read_when, wait_until

# A game that writes what ran and answers every event quietly.
QUIET_GAME = r"""
local log = io.open("game.log", "a") log:write("main.lua\n") log:close()
function main() SetCaption("Screen") end
function MouseLeftDown(x, y) end
function MouseLeftUp(x, y) end
function MouseMiddleDown(x, y) end
function MouseMiddleUp(x, y) end
function MouseRightDown(x, y) end
function MouseRightUp(x, y) end
function MouseMove(x, y) end
function WindowUpdate() end
function TimerMain() end
"""


def write(app, name, text):
    path = os.path.join(app.folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def activate(app, window):
    """Gives the window the focus the way a click on its title bar does."""
    app.xdo("windowactivate", "--sync", window)
    wait_until("the window to be active", lambda: app.xdo("getactivewindow").decode().strip() == window)


def show_console(app):
    app.press_button(e2e.CONSOLE_BUTTON)
    console = app.window("^Console$")
    app.move(console, e2e.CONSOLE_AT)
    return console


def start_game(app):
    write(app, "main.lua", QUIET_GAME)
    app.press_button(e2e.GAME_START_BUTTON)
    screen = app.window("^Screen$")
    app.move(screen, e2e.GAME_AT)
    return screen


def wait_exit(app, what):
    try:
        code = app.process.wait(timeout=e2e.WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        raise JourneyFailed(what + " did not end the program") from None
    if code != 0:
        raise JourneyFailed("%s: the program ended with exit code %d" % (what, code))


def journey_exit_with_all_shown(app):
    """File, Exit by its mnemonics ends the program while the console and
    the screen window are shown, asking nothing."""
    app.type_into_editor("-- unsaved")
    show_console(app)
    start_game(app)
    activate(app, app.editor)
    app.key("alt+f")
    wait_until("the File menu", app.popup)
    app.key("x")
    wait_exit(app, "Exit")


def journey_close_wants_an_answer(app):
    """Closing the editor with the others shown asks "Save?"; Escape and the
    box's close leave the question open; No ends the program unsaved."""
    app.type_into_editor("-- unsaved")
    show_console(app)
    start_game(app)
    activate(app, app.editor)
    app.key("alt+F4")
    box = app.window(r"^Save\?$")
    activate(app, box)
    app.key("Escape")
    time.sleep(0.5)
    if app.find(r"^Save\?$") != box:
        raise JourneyFailed("Escape closed the question")
    app.key("alt+F4")
    time.sleep(0.5)
    if app.find(r"^Save\?$") != box:
        raise JourneyFailed("the box's close closed the question")
    if not app.alive():
        raise JourneyFailed("the program ended before the question was answered")
    app.key("alt+n")
    wait_exit(app, "No")
    saved = [name for name in os.listdir(app.folder) if name.endswith(".lua") and name != "main.lua"]
    if saved:
        raise JourneyFailed("No saved %s" % saved)


def journey_chords_type_nothing(app):
    """Alt and Ctrl chords type nothing into the editor or the console line;
    Alt+F opens the File menu; what is saved is what was typed."""
    script = 'local f = io.open("line.log", "w") f:write("clean line") f:close()'
    app.type_into_editor("x = 1")
    for chord in ("alt+x", "ctrl+equal", "ctrl+minus", "ctrl+0", "ctrl+alt+q", "alt+shift+x"):
        app.key(chord)
    app.key("alt+f")
    wait_until("the File menu", app.popup)
    app.key("Escape", "Escape")
    wait_until("the File menu to close", lambda: app.popup() is None)
    app.key("ctrl+s")
    app.answer_dialog("^LUA SAVE$", "typed")
    data = read_when(os.path.join(app.folder, "typed.lua"), "typed.lua on disk")
    if data != b"x = 1":
        raise JourneyFailed("the editor held %r, not the typed 'x = 1'" % data)

    console = show_console(app)
    activate(app, console)
    app.click(console, 400, 10)
    app.type(script)
    for chord in ("alt+x", "alt+shift+x", "ctrl+alt+q", "ctrl+equal"):
        app.key(chord)
    app.key("Return")
    ran = read_when(os.path.join(app.folder, "line.log"), "the console line's file")
    if ran != b"clean line":
        raise JourneyFailed("the console line wrote %r" % ran)
    app.wait_pane(console, "console", [{"black"}])


def journey_toolbar_by_keys(app):
    """Ctrl+Tab leaves the editor for the toolbar, Tab walks it, Space
    presses; Ctrl+Shift+Tab reaches Game Start from the other end."""
    write(app, "main.lua", QUIET_GAME)
    app.type_into_editor('local f = io.open("ran.log", "a") f:write("ran\\n") f:close()')
    app.key("ctrl+Tab", "Tab", "Tab", "space")  # Open, Save, RUN
    wait_until("RUN by the keyboard", lambda: log_lines(os.path.join(app.folder, "ran.log")) == ["ran"])
    app.click_editor()
    app.key("ctrl+shift+Tab", "space")  # Game Start
    app.window("^Screen$")
    wait_until("Game Start by the keyboard", lambda: log_lines(os.path.join(app.folder, "game.log")) == ["main.lua"])
    if log_lines(os.path.join(app.folder, "ran.log")) != ["ran"]:
        raise JourneyFailed("the keys ran the script again")


def journey_shortcuts_from_everywhere(app):
    """F9, Ctrl+S and Ctrl+O act from the console and the screen window as
    from the editor; Enter in the console line still runs the line."""
    count_log = os.path.join(app.folder, "f9.log")
    script = 'n = (n or 0) + 1 local f = io.open("f9.log", "a") f:write(n, "\\n") f:close()'
    app.type_into_editor(script)
    console = show_console(app)
    activate(app, console)
    app.click(console, 400, 10)
    app.type('local f = io.open("line.log", "w") f:write("line") f:close()')
    app.key("F9")
    wait_until("F9 from the console", lambda: log_lines(count_log) == ["1"])
    app.key("Return")
    read_when(os.path.join(app.folder, "line.log"), "Enter after F9 in the console")
    app.key("ctrl+s")
    app.answer_dialog("^LUA SAVE$", "fromconsole")
    data = read_when(os.path.join(app.folder, "fromconsole.lua"), "the save from the console")
    if data != script.encode():
        raise JourneyFailed("Ctrl+S from the console saved %r" % data)

    screen = start_game(app)
    activate(app, screen)
    app.key("F9")
    # Game Start reset the state, so the count starts again.
    wait_until("F9 from the screen window", lambda: log_lines(count_log) == ["1", "1"])
    app.key("ctrl+o")
    dialog = app.window("^LUA OPEN$")
    activate(app, dialog)
    app.key("Escape")
    app.gone("^LUA OPEN$")


LINE = 'local f = io.open("held.log", "a") f:write("%d\\n") f:close()'


def busy_processes():
    count = max(2, min(os.cpu_count() or 2, 8))
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def journey_held_enter(app):
    """Enter held down in the console, while busy processes load every
    core, runs the line once, on the release."""
    held = os.path.join(app.folder, "held.log")
    # The server repeats a held key: the editor types many.
    app.click_editor()
    app.xdo("keydown", "a")
    time.sleep(1.0)
    app.xdo("keyup", "a")
    app.key("ctrl+s")
    app.answer_dialog("^LUA SAVE$", "repeats")
    typed = read_when(os.path.join(app.folder, "repeats.lua"), "the held letters")
    if typed.count(b"a") < 5:
        raise JourneyFailed("a held key typed %r: the server does not repeat keys" % typed)

    console = show_console(app)
    activate(app, console)
    app.click(console, 400, 10)
    for round in range(3):
        app.type(LINE % round)
        busy = busy_processes()
        try:
            app.xdo("keydown", "Return")
            end = time.monotonic() + 1.5
            while time.monotonic() < end:
                if len(log_lines(held)) != round:
                    app.xdo("keyup", "Return")
                    raise JourneyFailed("round %d: the line ran while Enter was held: %s" % (round, log_lines(held)))
                time.sleep(0.05)
            app.xdo("keyup", "Return")
            wait_until("the line to run on the release", lambda: len(log_lines(held)) == round + 1)
            time.sleep(0.3)
        finally:
            for process in busy:
                process.kill()
                process.wait()
        if log_lines(held) != [str(r) for r in range(round + 1)]:
            raise JourneyFailed("round %d: held.log holds %s" % (round, log_lines(held)))


def journey_completion_goes(app):
    """A path typed into the file dialog and Enter leave no completion list
    on screen."""
    write(app, "scripts/alpha.lua", 'print("alpha")')
    write(app, "scripts/alpine.lua", 'print("alpine")')
    app.click_editor()
    app.key("ctrl+o")
    dialog = app.window("^LUA OPEN$")
    activate(app, dialog)
    app.key("ctrl+a")
    app.type("scripts/alpha.lua")
    app.key("Return")
    app.gone("^LUA OPEN$")
    wait_until("the title to name alpha.lua", lambda: app.title(app.editor).endswith(" - alpha.lua"))
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        popup = app.popup()
        if popup:
            raise JourneyFailed("a popup %s stays on screen after the dialog closed" % popup)
        time.sleep(e2e.POLL_SECONDS)


JOURNEYS = [
    ("exit with all shown", journey_exit_with_all_shown),
    ("close wants an answer", journey_close_wants_an_answer),
    ("chords type nothing", journey_chords_type_nothing),
    ("toolbar by keys", journey_toolbar_by_keys),
    ("shortcuts everywhere", journey_shortcuts_from_everywhere),
    ("held enter", journey_held_enter),
    ("completion goes", journey_completion_goes),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
