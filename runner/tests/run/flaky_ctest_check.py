#!/usr/bin/env python3
"""Runs the CTest entries of the flaky showcase and checks how CTest shows them: the tests that call
runner::skip() as skipped, a passing test and an ignored table entry as passed.

usage: flaky_ctest_check.py CTEST BUILD_DIR
"""
import re
import subprocess
import sys

EXPECTED = {
    "flaky_showcase.skips_no_tmpfs": "skipped",
    "flaky_showcase.skips_through_catch": "skipped",
    "flaky_showcase.skips_when_expecting_failure": "skipped",
    "flaky_showcase.passes": "passed",
    "flaky_showcase.passes_ignored": "passed",
}


def main():
    ctest, build_dir = sys.argv[1:3]
    pattern = "^(" + "|".join(re.escape(name) for name in EXPECTED) + ")$"
    result = subprocess.run([ctest, "--test-dir", build_dir, "-R", pattern],
                            capture_output=True, text=True, timeout=120)
    shown = {}
    for line in result.stdout.splitlines():
        match = re.search(r"Test\s+#\d+: (\S+) \.+\**\s*(\w+)", line)
        if match:
            shown[match.group(1)] = "skipped" if match.group(2) == "Skipped" else \
                "passed" if match.group(2) == "Passed" else match.group(2)
    problems = [f"{name}: CTest shows {shown.get(name)}, expected {state}"
                for name, state in EXPECTED.items() if shown.get(name) != state]
    if problems:
        print(result.stdout)
        print("\n".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
