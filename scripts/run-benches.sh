#!/bin/sh
# Runs every benchmark executable of a build directory.
set -eu
build="${1:-build}"
export QT_QPA_PLATFORM=offscreen
status=0
for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" || status=1
done
exit $status
