#!/usr/bin/env python3
"""Shows that a fuzzer sees the code it tests, not only its own harness.

    coverage_check.py FUZZER CORPUS SECONDS

Runs the fuzzer for a few seconds from a copy of its corpus and reads
libFuzzer's coverage report. Without coverage instrumentation in the
libraries under test, no covered edge lies in the program's own .cpp files
and libFuzzer's `cov:` is what the harness alone reaches (the harness and
the header code compiled into it). The test asks for edges in the code under
test, and for a `cov:` well above the edges outside it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# "Well above": a hundred edges or more in the program's own code (the
# decoder reaches about 170 from the kept corpus), and half as much again as
# the harness and its model cover by themselves.
MIN_UNDER_TEST = 100
FACTOR = 1.5


def main():
    fuzzer, corpus, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        inputs = os.path.join(work, "corpus")
        shutil.copytree(corpus, inputs)
        run = subprocess.run(
            [fuzzer, f"-max_total_time={seconds}", "-print_coverage=1",
             "-malloc_limit_mb=256", "-rss_limit_mb=2048", "-timeout=10",
             f"-artifact_prefix={work}/", inputs],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            errors="replace", timeout=int(seconds) + 120)
    log = run.stdout
    if run.returncode != 0:
        print(log[-4000:])
        print(f"the fuzzer failed with status {run.returncode}")
        return 1

    reported = [int(c) for c in re.findall(r"^#\d+\s+\w+\s+cov: (\d+)", log, re.M)]
    if not reported:
        print(log[-4000:])
        print("no cov: figure in the fuzzer's output")
        return 1
    cov = max(reported)

    # Covered edges per function, split into the code under test (the
    # program's own .cpp files) and the rest.
    under_test = outside = 0
    for edges, path in re.findall(r"^COVERED_FUNC: hits: \d+ edges: (\d+)/\d+ .* (\S+):\d+$", log, re.M):
        if "/src/" in path and path.endswith(".cpp"):
            under_test += int(edges)
        else:
            outside += int(edges)

    print(f"libFuzzer cov: {cov}; edges in the code under test: {under_test}; "
          f"edges the harness alone reaches: {outside}")
    if under_test < MIN_UNDER_TEST or cov < FACTOR * outside:
        print(f"FAIL: at least {MIN_UNDER_TEST} edges in the code under test and "
              f"{FACTOR} times the harness's own are needed; "
              "is the code under test built with -fsanitize=fuzzer-no-link?")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
