#!/bin/sh
# Runs every benchmark executable of a build directory. The desktop ones
# (bench_desktop_*) run on a private Xvfb with their windows shown, as a
# user sees them; the others draw offscreen.
set -eu
build="${1:-build}"
status=0
xvfb_pid=""
work=$(mktemp -d)
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_xvfb() {
    # -displayfd picks a free display and writes its number once it is ready.
    Xvfb -displayfd 3 -screen 0 1700x1300x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}

# With accessibility on, as under a screen reader: a session bus of its own
# with the AT-SPI bus on it, and Qt told to serve it.
with_reader() {
    dbus-run-session -- sh -c '
        /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
        sleep 1
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$1"
        status=$?
        kill $! 2>/dev/null
        exit $status' sh "$1"
}

for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    name=$(basename "$b")
    echo "== $name"
    case "$name" in
    bench_desktop_*)
        [ -n "$xvfb_pid" ] || start_xvfb
        QT_QPA_PLATFORM=xcb "$b" || status=1
        # What a reader's user waits for, measured again with one.
        case "$name" in
        bench_desktop_assist | bench_desktop_print | bench_desktop_largefile)
            echo "== $name, with a reader"
            with_reader "$b" || status=1
            ;;
        esac
        ;;
    *)
        QT_QPA_PLATFORM=offscreen "$b" || status=1
        ;;
    esac
done
exit $status
