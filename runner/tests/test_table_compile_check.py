#!/usr/bin/env python3
"""Compiles each case of test_table_cases.cpp and checks that the test table guards hold at build
time: a well-formed table compiles without a warning, and a test missing from its table, names out
of ascending byte order, a name given twice and a time limit of 0 each stop the build with a
message that says why.

usage: test_table_compile_check.py COMPILER INCLUDE_DIR CASES_SOURCE
"""
import subprocess
import sys
import tempfile

# case number: the text the compiler's errors must contain, or None for a clean build
CASES = {
    0: None,
    1: "'void {anonymous}::gamma()' defined but not used",
    2: "test_table_names_must_be_unique_and_in_ascending_byte_order",
    3: "test_table_names_must_be_unique_and_in_ascending_byte_order",
    4: "test_table_names_must_be_unique_and_in_ascending_byte_order",
    5: "test_table_names_must_be_unique_and_in_ascending_byte_order",
    6: "test_table_time_limits_must_be_above_zero",
    7: None,
}


def main():
    compiler, include_dir, source = sys.argv[1:4]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, expected in CASES.items():
            result = subprocess.run(
                [compiler, "-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-I", include_dir,
                 f"-DTABLE_CASE={case}", "-c", source, "-o", f"{scratch}/case{case}.o"],
                capture_output=True, text=True, timeout=120)
            # Quotes differ between locales; compare without them.
            errors = result.stderr.replace("\u2018", "'").replace("\u2019", "'")
            if expected is None:
                if result.returncode != 0 or errors:
                    problems.append(f"case {case} should compile cleanly:\n{errors}")
            elif result.returncode == 0:
                problems.append(f"case {case} compiled; expected an error with {expected!r}")
            elif expected not in errors or "error" not in errors:
                problems.append(f"case {case}: the errors do not say {expected!r}:\n{errors}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
