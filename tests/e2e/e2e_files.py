#!/usr/bin/env python3
"""Journeys of the file commands and recovery records on the real binary:
no text lost to Open, New or a failed save, no file damaged by a save, and
no recovery record in other hands.

    e2e_files.py ORVANE_BINARY [--artifacts DIR] [--only JOURNEY] [--trace]
"""

import os
import resource
import shutil
import subprocess
import sys
import time

import e2e
import e2e_recovery
from e2e import JourneyFailed, log_lines, read_when, wait_until
from e2e_recovery import Program, answer, as_program, kill, no_question, question_box, state_folder, wait_record

TITLE = "Orvane 2007 (LUA v5.12)"
NOBODY = 65534
STATUS_BAR_HEIGHT = 19


class LimitedProgram(Program):
    """A program whose files may not grow past a size, as ulimit -f sets."""

    limit = None

    def start(self):
        limit = self.limit

        def lower():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        self.process = subprocess.Popen([self.binary], cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, preexec_fn=lower)
        self.editor = self.window(e2e.EDITOR_TITLE)
        self.move(self.editor, e2e.EDITOR_AT)
        self.toolbar_top = wait_until("the toolbar", self.find_toolbar)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def status_ink(app):
    """How many dark pixels the status bar at the window's foot shows: a
    message is dark text on the bar's grey."""
    picture = app.picture(app.editor, "status bar")
    count = 0
    for y in range(picture.height - STATUS_BAR_HEIGHT + 2, picture.height - 2):
        for x in range(4, min(500, picture.width)):
            if max(picture.pixel(x, y)) < 110:
                count += 1
    return count


def wait_status_message(app, what):
    wait_until("the status bar to say " + what, lambda: status_ink(app) > 20)


def box(app, title):
    """A question box of this program, focused."""
    window = app.window("^%s$" % title.replace("?", r"\?"))
    app.focus(window)
    return window


def open_file(app, name):
    app.click_editor()
    app.key("ctrl+o")
    app.answer_dialog("^LUA OPEN$", name)


def wait_title(app, name):
    expected = TITLE + " - " + name if name else TITLE
    wait_until("the title " + expected, lambda: app.title(app.editor) == expected)


def journey_open_keeps_the_text(app):
    """Open replaces a modified text without a question; after a kill the
    next start offers it back like a killed program's text."""
    as_program(app)
    write(os.path.join(app.folder, "other.lua"), b"-- other\r\n")
    app.type_into_editor("-- typed, never saved")
    wait_record(app, b"-- typed, never saved")
    open_file(app, "other.lua")
    wait_title(app, "other.lua")
    # Kept at once, under a name nothing holds any more.
    wait_record(app, b"-- typed, never saved")
    kill(app)

    app.restart()
    window = question_box(app)
    answer(app, window, "Return")
    wait_title(app, "")
    wait_record(app, b"-- typed, never saved")


def journey_new_yes_cancel(app):
    """New, Yes to "Save?", then Cancel in the save dialog: nothing is
    cleared, and the text can still be saved."""
    app.type_into_editor("-- keep me")
    app.key("ctrl+n")
    box(app, "Save?")
    app.key("Return")  # Yes
    app.dialog("^LUA SAVE$")
    app.key("Escape")
    app.gone("^LUA SAVE$")
    app.dismiss_completion()
    wait_title(app, "")
    app.click_editor()
    app.key("ctrl+s")
    app.answer_dialog("^LUA SAVE$", "kept")
    saved = read_when(os.path.join(app.folder, "kept.lua"), "kept.lua on disk")
    if saved != b"-- keep me":
        raise JourneyFailed("New cleared the text: the save wrote %r" % saved)


def journey_changed_on_disk(app):
    """A file another program changed since it was opened: Save asks, No
    leaves the other program's bytes, Yes writes over them."""
    doc = os.path.join(app.folder, "doc.lua")
    write(doc, b"old\r\n")
    open_file(app, "doc.lua")
    wait_title(app, "doc.lua")
    app.type_into_editor("-- mine")
    write(doc, b"theirs\r\n")
    later = time.time() + 5
    os.utime(doc, (later, later))
    app.click_editor()
    app.key("ctrl+s")
    window = box(app, "Save?")
    app.picture(window, "question")
    app.key("n")
    app.gone(r"^Save\?$")
    time.sleep(0.3)
    if read(doc) != b"theirs\r\n":
        raise JourneyFailed("No still wrote %r" % read(doc))
    app.click_editor()
    app.key("ctrl+s")
    box(app, "Save?")
    app.key("y")
    read_when(doc, "the save over their change", lambda d: d == b"old\r\n-- mine")


def journey_too_large(app):
    """A 2 GiB file (sparse) is not opened: the editor keeps its text and
    name, the status bar says why, and the big file stays as it was."""
    doc = os.path.join(app.folder, "doc.lua")
    big = os.path.join(app.folder, "big.lua")
    write(doc, b"doc\r\n")
    with open(big, "wb") as f:
        f.truncate(2 ** 31)
    open_file(app, "doc.lua")
    app.type_into_editor("-- typed")
    before = status_ink(app)
    open_file(app, "big.lua")
    wait_status_message(app, "the file is too large")
    if before > 20:
        raise JourneyFailed("the status bar showed text before the open")
    wait_title(app, "doc.lua")
    app.click_editor()
    app.key("ctrl+s")
    read_when(doc, "doc.lua saved", lambda d: d == b"doc\r\n-- typed")
    if os.path.getsize(big) != 2 ** 31:
        raise JourneyFailed("big.lua is now %d bytes" % os.path.getsize(big))


def journey_refused_records(app):
    """A state folder others may write, and a record of another user in a
    private one, are never offered; no record goes into the open folder."""
    as_program(app)
    folder = state_folder(app)
    os.makedirs(folder, exist_ok=True)
    planted = os.path.join(folder, "1-deadbeef.recovery")
    record = e2e_recovery.MAGIC + b"%d 7\n%splanted" % (len(b"/victim/notes.txt"), b"/victim/notes.txt")
    write(planted, record)
    os.chmod(folder, 0o777)
    kill(app)

    app.restart()
    no_question(app)
    if not any("recovery files are not read or kept" in line and "may be written by others" in line
               for line in log_lines(app.log.name)):
        raise JourneyFailed("no line on stderr about the open folder")
    app.type_into_editor("-- private")
    wait_status_message(app, "the record cannot be kept")
    if set(os.listdir(folder)) != {"1-deadbeef.recovery"}:
        raise JourneyFailed("the open folder holds %r" % os.listdir(folder))
    kill(app)

    if os.geteuid() != 0:
        print("e2e: a record of another user needs root to plant; skipped")
        return
    os.chmod(folder, 0o700)
    os.chown(planted, NOBODY, NOBODY)
    app.restart()
    no_question(app)
    if not any("belongs to another user" in line and planted in line for line in log_lines(app.log.name)):
        raise JourneyFailed("no line on stderr about the planted record")
    if not os.path.exists(planted):
        raise JourneyFailed("the planted record was removed")
    app.type_into_editor("-- mine")
    path = wait_record(app, b"-- mine")
    mode = os.stat(path).st_mode & 0o777
    if mode != 0o600 or os.stat(folder).st_mode & 0o777 != 0o700:
        raise JourneyFailed("the record is %o in a folder %o" % (mode, os.stat(folder).st_mode & 0o777))


def journey_save_keeps_attributes(app):
    """A save keeps the file's mode, its ACL and its extended attributes."""
    for tool in ("setfacl", "getfacl", "setfattr", "getfattr"):
        if shutil.which(tool) is None:
            raise JourneyFailed("%s is missing (scripts/deps.sh installs it)" % tool)
    doc = os.path.join(app.folder, "doc.lua")
    write(doc, b"old\r\n")
    os.chmod(doc, 0o640)
    subprocess.run(["setfacl", "-m", "u:%d:rw-" % NOBODY, doc], check=True)
    subprocess.run(["setfattr", "-n", "user.origin", "-v", "mail", doc], check=True)

    def attributes():
        acl = subprocess.run(["getfacl", "--omit-header", "--numeric", doc], capture_output=True, check=True).stdout
        xattr = subprocess.run(["getfattr", "--absolute-names", "-n", "user.origin", doc], capture_output=True,
                               check=True).stdout.split(b"\n", 1)[1]
        return oct(os.stat(doc).st_mode & 0o7777), acl, xattr

    before = attributes()
    inode = os.stat(doc).st_ino
    open_file(app, "doc.lua")
    app.type_into_editor("-- new")
    app.key("ctrl+s")
    read_when(doc, "the save", lambda d: d == b"old\r\n-- new")
    after = attributes()
    if after != before:
        raise JourneyFailed("the save changed %r into %r" % (before, after))
    if b"group::r--" not in after[1]:
        raise JourneyFailed("the group's entry is no longer r--: %r" % after[1])
    if os.stat(doc).st_ino == inode:
        raise JourneyFailed("the save wrote in place, not through a temporary")


def journey_file_size_limit(app):
    """Under a file-size limit a save and a recovery write fail with their
    error instead of ending the program: the file stays, the status bar
    says why."""
    app.stop()
    doc = os.path.join(app.folder, "doc.lua")
    old = b"-- a line of a longer script\r\n" * 4000  # 120 kB
    write(doc, old)
    limited = LimitedProgram(app.binary, app.display, app.folder, app.env["XDG_RUNTIME_DIR"], app.log)
    limited.env = app.env
    limited.limit = 64 * 1024
    app.process = None
    limited.start()
    try:
        open_file(limited, "doc.lua")
        wait_title(limited, "doc.lua")
        limited.type_into_editor("x")
        limited.key("ctrl+s")
        wait_status_message(limited, "the save failed")
        time.sleep(e2e_recovery_delay())
        if not limited.alive():
            raise JourneyFailed("the program ended with %s" % limited.process.returncode)
        if read(doc) != old:
            raise JourneyFailed("the file changed under the failed save")
        if not any("cannot write the recovery file: File too large" in line for line in log_lines(app.log.name)):
            raise JourneyFailed("no line on stderr about the failed recovery write")
        leftovers = [name for name in os.listdir(app.folder) if name != "doc.lua"]
        if leftovers:
            raise JourneyFailed("the failed save left %r" % leftovers)
    finally:
        limited.stop()


def e2e_recovery_delay():
    """Long enough for the recovery write a second after the last key."""
    return 1.8


JOURNEYS = [
    ("open keeps the text", journey_open_keeps_the_text),
    ("new yes cancel", journey_new_yes_cancel),
    ("changed on disk", journey_changed_on_disk),
    ("too large", journey_too_large),
    ("refused records", journey_refused_records),
    ("save keeps attributes", journey_save_keeps_attributes),
    ("file-size limit", journey_file_size_limit),
]

if __name__ == "__main__":
    sys.exit(e2e.main(JOURNEYS, window_manager=True))
