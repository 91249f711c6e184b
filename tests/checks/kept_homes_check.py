#!/usr/bin/env python3
"""Checks through the suite itself which sandbox homes are kept: with HOOK_CHAIN_KEEP_HOMES, or
else Bazel's TEST_UNDECLARED_OUTPUTS_DIR, exactly the failed tests' homes are moved to
<dir>/<test name> (a fresh name beside one that exists) and each failure report names the place;
with neither, nothing is kept. The temporary directory is left empty every time.

usage: kept_homes_check.py --suite PROGRAM --tool BROKEN_TOOL --real-zib PATH
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

FAILED = re.compile(r"^test (\S+) \.\.\. FAILED$", re.MULTILINE)
PASSED = re.compile(r"^test (\S+) \.\.\. ok$", re.MULTILINE)

problems = []


def run(scratch, tool, settings, arguments=()):
    """The suite's report, with a temporary directory of its own that must end up empty."""
    tmpdir = tempfile.mkdtemp(dir=scratch, prefix="tmp-")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TEST_", "TESTBRIDGE_", "HOOK_CHAIN_"))
           and k not in ("ZIB_SESSION_ID", "XML_OUTPUT_FILE")}
    env.update(ZIB_BIN=tool, REAL_ZIB=ARGS.real_zib, TMPDIR=tmpdir, **settings)
    result = subprocess.run([ARGS.suite, "--color", "never", *arguments], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace", timeout=100)
    if os.listdir(tmpdir):
        problems.append(f"{settings}: the temporary directory holds {os.listdir(tmpdir)}")
    return result.stdout


def check_kept(label, report, keep_dir, suffix=""):
    """The failed tests' homes, and only theirs, are in keep_dir, each named in its report."""
    failed = sorted(FAILED.findall(report))
    if not failed or not PASSED.findall(report):
        problems.append(f"{label}: expected failed and passed tests, got\n{report}")
    kept = sorted(name for name in os.listdir(keep_dir) if name.endswith(suffix)) \
        if os.path.isdir(keep_dir) else []
    if kept != [test + suffix for test in failed]:
        problems.append(f"{label}: kept {kept}, expected the failed tests {failed}")
    for test in failed:
        place = os.path.join(keep_dir, test + suffix)
        if f"\nsandbox home kept at {place}\n" not in report:
            problems.append(f"{label}: the report does not name {place}")
        if not os.path.isfile(os.path.join(place, ".claude", "settings.json")):
            problems.append(f"{label}: {place} is not the test's sandbox home")


def main():
    with tempfile.TemporaryDirectory(prefix="kept-homes-") as scratch:
        keep = os.path.join(scratch, "kept", "homes")
        report = run(scratch, ARGS.tool, {"HOOK_CHAIN_KEEP_HOMES": keep})
        check_kept("HOOK_CHAIN_KEEP_HOMES", report, keep)
        # The same names again: fresh ones beside them, the first ones untouched.
        report = run(scratch, ARGS.tool, {"HOOK_CHAIN_KEEP_HOMES": keep})
        check_kept("HOOK_CHAIN_KEEP_HOMES, second run", report, keep, suffix=".1")

        outputs = os.path.join(scratch, "outputs")
        os.mkdir(outputs)
        report = run(scratch, ARGS.tool, {"TEST_UNDECLARED_OUTPUTS_DIR": outputs})
        check_kept("TEST_UNDECLARED_OUTPUTS_DIR", report, outputs)

        # The suite's own setting wins over Bazel's.
        preferred = os.path.join(scratch, "preferred")
        unused = os.path.join(scratch, "unused")
        report = run(scratch, ARGS.tool, {"HOOK_CHAIN_KEEP_HOMES": preferred,
                                          "TEST_UNDECLARED_OUTPUTS_DIR": unused})
        check_kept("both settings", report, preferred)
        if os.path.exists(unused):
            problems.append(f"both settings: {unused} was used")

        # Neither setting: failed homes are removed like the others, and nothing is said.
        report = run(scratch, ARGS.tool, {})
        if "sandbox home kept" in report or not FAILED.findall(report):
            problems.append(f"no setting: expected failures and no kept home, got\n{report}")

        # A repeated run keeps the first and the last failure's home of each test, and says how
        # many it did not keep.
        bounded = os.path.join(scratch, "bounded")
        report = run(scratch, ARGS.tool, {"HOOK_CHAIN_KEEP_HOMES": bounded}, ["--repeat", "5"])
        failed = sorted(set(FAILED.findall(report)))
        kept = sorted(os.listdir(bounded)) if os.path.isdir(bounded) else []
        if not failed:
            problems.append(f"--repeat 5: expected failed tests, got\n{report}")
        line = ("sandbox homes not kept: 3 of this test's earlier failures in this run (only the "
                "first and the last are kept)\n")
        for test in failed:
            homes = [name for name in kept if name.split(".")[0] == test]
            if len(homes) != 2 or homes[0] != test:
                problems.append(f"--repeat 5: kept {homes} for {test}, expected two")
                continue
            last = os.path.join(bounded, homes[1])
            if f"sandbox home kept at {last}\n{line}" not in report:
                problems.append(f"--repeat 5: the last report of {test} does not say {line!r}")

        # Every test passing: nothing is kept, and the directory is not even made.
        quiet = os.path.join(scratch, "quiet")
        report = run(scratch, ARGS.real_zib, {"HOOK_CHAIN_KEEP_HOMES": quiet})
        if FAILED.findall(report) or os.path.exists(quiet):
            problems.append(f"all passing: expected nothing kept, got\n{report}")

    if problems:
        print(*problems, sep="\n")
        return 1
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--suite", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--real-zib", required=True)
    ARGS = parser.parse_args()
    sys.exit(main())
