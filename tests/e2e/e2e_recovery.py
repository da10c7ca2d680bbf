#!/usr/bin/env python3
"""Journeys of the recovery file on the real binary: unsaved text survives
a kill -9 and File > Exit, is offered back at the next start, and each
running program keeps its own.

    e2e_recovery.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import glob
import os
import signal
import subprocess
import sys
import time

import e2e
from e2e import JourneyFailed, log_lines, wait_until

TITLE = "Orvane 2007 (LUA v5.12)"
MAGIC = b"Orvane recovery 1\n"


class Program(e2e.Orvane):
    """One program; its windows are told from another program's by the pid."""

    def find(self, title):
        if self.process is None:
            return None
        done = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", title],
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=e2e.WAIT_SECONDS)
        ids = done.stdout.split()
        return ids[0].decode() if ids else None

    def restart(self):
        self.start()


def as_program(app):
    app.__class__ = Program
    return app


def state_folder(app):
    return os.path.join(app.env["XDG_STATE_HOME"], "orvane")


def decode(data):
    """(file name, text) of a recovery record, or None."""
    if not data.startswith(MAGIC) or b"\n" not in data[len(MAGIC):]:
        return None
    header, rest = data[len(MAGIC):].split(b"\n", 1)
    name_length, text_length = (int(n) for n in header.split(b" "))
    if name_length + text_length != len(rest):
        return None
    return rest[:name_length], rest[name_length:]


def records(app):
    """{path: (file name, text)} of every recovery file there."""
    found = {}
    for path in glob.glob(os.path.join(state_folder(app), "*.recovery")):
        try:
            with open(path, "rb") as f:
                found[path] = decode(f.read())
        except FileNotFoundError:
            pass
    return found


def wait_record(app, text, name=b""):
    """Waits for a recovery file holding exactly these bytes; gives its path."""
    def probe():
        for path, record in records(app).items():
            if record == (name, text):
                return path
        return None

    try:
        return wait_until("a recovery file of %r" % text, probe)
    except JourneyFailed:
        raise JourneyFailed("no recovery file holds %r; there are %r" % (text, records(app))) from None


def kill(app):
    app.process.send_signal(signal.SIGKILL)
    app.process.wait(timeout=e2e.WAIT_SECONDS)


def question_box(app, timeout=e2e.WAIT_SECONDS):
    """The start-up question box: titled "Orvane", not a popup."""
    def probe():
        done = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.process.pid), "--name", "^Orvane$"],
                              env=app.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=e2e.WAIT_SECONDS)
        for window in done.stdout.split():
            if b"Override Redirect State: yes" not in app.run("xwininfo", "-id", window.decode()):
                return window.decode()
        return None

    return wait_until("the question about unsaved text", probe, timeout)


def no_question(app, seconds=2.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            box = question_box(app, timeout=0.2)
        except JourneyFailed:
            continue
        raise JourneyFailed("a question box %s came up" % box)


def answer(app, box, key):
    """Answers by key, as a user does: the box stands on top and has the
    focus on its own."""
    app.picture(box, "question")
    text = app.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").decode()
    stacking = [int(word.strip(","), 16) for word in text.split("#", 1)[-1].split() if word.startswith("0x")]
    if not stacking or stacking[-1] != int(box):
        raise JourneyFailed("the question box is not on top: %s" % [hex(i) for i in stacking])
    app.key(key)
    wait_until("the question to close", lambda: app.find("^Orvane$") != box)


def exit_from_menu(app):
    app.focus(app.editor)
    app.click(app.editor, 20, app.toolbar_top // 2)  # the File menu
    app.key("Up", "Return")  # the last item, Exit
    app.process.wait(timeout=e2e.WAIT_SECONDS)


def journey_kill_then_yes(app):
    """kill -9 loses nothing: Yes brings back the exact bytes, unsaved, with
    the file's name in the title; saving then removes the recovery file."""
    as_program(app)
    doc = os.path.join(app.folder, "doc.lua")
    with open(doc, "wb") as f:
        f.write(b"-- file\r\n")
    app.click_editor()
    app.key("ctrl+o")
    app.answer_dialog("LUA OPEN", "doc.lua")
    app.type_into_editor("print('kept')\nx = 1")
    text = b"-- file\nprint('kept')\nx = 1"
    old = wait_record(app, text, doc.encode())
    kill(app)

    app.restart()
    answer(app, question_box(app), "Return")  # Yes is the default
    title = app.title(app.editor)
    if title != TITLE + " - doc.lua":
        raise JourneyFailed("the title after Yes is %r" % title)
    # The new run keeps the text under its own name at once; the old file goes.
    new = wait_record(app, text, doc.encode())
    if new == old or os.path.exists(old):
        raise JourneyFailed("the old recovery file %s is still there" % old)
    # Save writes only a modified text: the bytes on disk show it was.
    app.click_editor()
    app.key("ctrl+s")
    saved = e2e.read_when(doc, "the save", lambda d: d != b"-- file\r\n")
    if saved != text.replace(b"\n", b"\r\n"):
        raise JourneyFailed("the saved file holds %r" % saved)
    wait_until("the recovery file to go after the save", lambda: not records(app))


def journey_exit_then_no(app):
    """File > Exit asks nothing and keeps the text; No at the next start
    deletes it, and the editor starts empty."""
    as_program(app)
    app.type_into_editor("-- not wanted")
    exit_from_menu(app)  # at once, well within the second
    if list(records(app).values()) != [(b"", b"-- not wanted")]:
        raise JourneyFailed("after Exit the recovery files are %r" % records(app))
    app.restart()
    answer(app, question_box(app), "n")
    wait_until("the recovery file to go after No", lambda: not records(app))
    title = app.title(app.editor)
    if title != TITLE:
        raise JourneyFailed("the title after No is %r" % title)
    no_question(app, 1.0)


def journey_os_exit(app):
    """A script's os.exit ends the program at once; the text comes back."""
    as_program(app)
    script = "-- ends here\nos.exit(3)"
    app.type_into_editor(script)
    wait_record(app, script.encode())
    app.key("F9")
    code = app.process.wait(timeout=e2e.WAIT_SECONDS)
    if code != 3:
        raise JourneyFailed("os.exit(3) ended the program with %s" % code)
    app.restart()
    answer(app, question_box(app), "y")
    wait_record(app, script.encode())
    title = app.title(app.editor)
    if title != TITLE:
        raise JourneyFailed("the title of the restored untitled text is %r" % title)


def journey_two_programs(app):
    """Two programs at once keep a file each; a running one's is not offered."""
    as_program(app)
    app.type_into_editor("-- first")
    first = wait_record(app, b"-- first")
    other_folder = app.folder + "-second"
    os.mkdir(other_folder)
    second = Program(app.binary, app.display, other_folder, app.env["XDG_RUNTIME_DIR"], app.log)
    second.env = app.env
    second.start()
    try:
        no_question(second)
        second.type_into_editor("-- second")
        other = wait_record(second, b"-- second")
        if other == first or records(app)[first] != (b"", b"-- first"):
            raise JourneyFailed("the two programs share a recovery file: %r" % records(app))
        kill(second)
    finally:
        second.stop()
    kill(app)

    # Both offered, newest first.
    app.restart()
    app.picture(question_box(app), "newest")
    answer(app, question_box(app), "n")
    if os.path.exists(other) or not os.path.exists(first):
        raise JourneyFailed("the first No did not delete the newest file: %r" % records(app))
    answer(app, question_box(app), "n")
    wait_until("no recovery file left", lambda: not records(app))


def journey_damaged(app):
    """A damaged recovery file is skipped with a line on stderr."""
    as_program(app)
    os.makedirs(state_folder(app), exist_ok=True)
    damaged = os.path.join(state_folder(app), "1-deadbeef.recovery")
    with open(damaged, "wb") as f:
        f.write(MAGIC + b"40 2\nshort")
    kill(app)
    app.restart()
    no_question(app)
    if not any("skipped a damaged recovery file" in line and damaged in line for line in log_lines(app.log.name)):
        raise JourneyFailed("no line on stderr about the damaged file")
    if not os.path.exists(damaged):
        raise JourneyFailed("the damaged file was removed")
    app.type_into_editor("-- still works")
    wait_record(app, b"-- still works")


JOURNEYS = [
    ("kill then yes", journey_kill_then_yes),
    ("exit then no", journey_exit_then_no),
    ("os.exit", journey_os_exit),
    ("two programs", journey_two_programs),
    ("damaged", journey_damaged),
]

if __name__ == "__main__":
    # The question box must take the focus and stand on top on its own.
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
