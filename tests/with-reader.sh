#!/bin/sh
# Runs a test as under a screen reader: on a private X server, with a
# session bus whose accessibility bus is up and Qt's accessibility on, so
# that Qt tells its accessibility events.
#
#     with-reader.sh TEST_BINARY [ARGS...]
set -eu
exec dbus-run-session -- sh -c '
    # The session bus starts the accessibility bus when it is first asked.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
        exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
' with-reader "$@"
