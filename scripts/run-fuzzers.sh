#!/bin/sh
# Runs every fuzzer of the sanitizer build for a while and prints, per
# target, its executions, coverage, corpus and findings.
#
#   run-fuzzers.sh BUILD_DIR SECONDS [PARALLEL]
#
# PARALLEL=1 runs the targets side by side (one core each); FUZZ_TARGETS
# names a few targets in place of all. The sanitizer settings come from the
# environment (the Makefile's SAN_ENV). Each target's
# corpus grows in BUILD_DIR/fuzz-runs/NAME/corpus across runs, seeded from
# fuzz/corpus/NAME; findings land in BUILD_DIR/fuzz-runs/NAME/.
# Exits 1 when any target found something.
set -eu
build="$1"
seconds="$2"
parallel="${3:-0}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
runs="$build/fuzz-runs"
export QT_QPA_PLATFORM=offscreen

# Targets that read files get inputs past the read and write blocks.
max_len() {
    case "$1" in
    fuzz_chunk) echo 65536 ;;
    *) echo 2097152 ;;
    esac
}

run_one() {
    name="$1"
    out="$runs/$name"
    mkdir -p "$out/corpus"
    rm -f "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-* "$out"/slow-unit-*
    dict=""
    [ -f "$source_dir/fuzz/$name.dict" ] && dict="-dict=$source_dir/fuzz/$name.dict"
    rm -rf "$out/seeds"
    python3 "$source_dir/fuzz/large_seeds.py" "$name" "$out/seeds"
    seeds=""
    [ -d "$out/seeds" ] && seeds="$out/seeds"
    # shellcheck disable=SC2086
    "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$(max_len "$name")" \
        -malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/" $dict "$out/corpus" "$source_dir/fuzz/corpus/$name" $seeds \
        >"$out/log" 2>&1 || true
}

summary() {
    name="$1"
    out="$runs/$name"
    done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|NEW|REDUCE|pulse)' "$out/log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
    cov=$(echo "$done_line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    corp=$(echo "$done_line" | sed -n 's/.* corp: \([^ ]*\).*/\1/p')
    findings=$(find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-14s %12s %8s %14s %9s\n' "$name" "${execs:-?}" "${cov:-?}" "${corp:-?}" "$findings"
    if [ "$findings" -gt 0 ]; then
        grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error|SUMMARY' "$out/log" | sed 's/^/               /'
        find "$out" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sed 's/^/               /'
        return 1
    fi
    return 0
}

targets="${FUZZ_TARGETS:-}"
if [ -z "$targets" ]; then
    for f in "$build"/fuzz/fuzz_*; do
        [ -f "$f" ] && [ -x "$f" ] || continue
        targets="$targets $(basename "$f")"
    done
fi

for t in $targets; do
    if [ "$parallel" = 1 ]; then
        echo "== $t for $seconds s (side by side)"
        run_one "$t" &
    else
        echo "== $t for $seconds s"
        run_one "$t"
    fi
done
wait

status=0
printf '%-14s %12s %8s %14s %9s\n' target executions coverage corpus/bytes findings
for t in $targets; do
    summary "$t" || status=1
done
echo "logs and findings: $runs/NAME/"
exit $status
