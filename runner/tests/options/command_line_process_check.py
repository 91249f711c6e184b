#!/usr/bin/env python3
"""Runs a test executable with command lines whose ends show at the process boundary: the one
error line on standard error with status 101 and nothing on standard output, help winning over bad
values, the logfile warning, and settings that stop the process in its main thread.

usage: command_line_process_check.py PROGRAM   (a program whose table has the seven hook names)
"""
import os
import shutil
import subprocess
import sys
import tempfile

NIGHTLY = " is only accepted on the nightly compiler with -Z unstable-options"
UNSTABLE = {"TEST_UNSTABLE_OPTIONS": "1"}


def run(program, arguments, settings, cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env.pop("TERM", None)
    env.update(settings)
    return subprocess.run([program] + arguments, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, cwd=cwd)


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    scratch = tempfile.mkdtemp()

    def check(what, arguments, settings, status, stdout, stderr):
        """stdout and stderr are exact bytes, or a function that judges them."""
        result = run(program, arguments, settings, scratch)
        problems = []
        if result.returncode != status:
            problems.append(f"status {result.returncode}, expected {status}")
        for name, expected, actual in (("stdout", stdout, result.stdout),
                                       ("stderr", stderr, result.stderr)):
            ok = expected(actual) if callable(expected) else actual == expected
            if not ok:
                problems.append(f"{name} was {actual!r}, expected {expected!r}")
        if problems:
            failures.append(f"{what}: {arguments} {settings}: " + "; ".join(problems))

    def error_line(message):
        return ("error: " + message + "\n").encode()

    errors = [
        (["--test-threads", "0"], {}, "argument for --test-threads must not be 0"),
        (["--test-threads", "abc"], {},
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"),
        (["--bogus", "--help"], {}, "Unrecognized option: 'bogus'"),
        (["--format", "json"], {}, 'The "json" format' + NIGHTLY),
        (["-Z", "unstable-options", "--format", "json"], {},
         "the option `Z` is only accepted on the nightly compiler"),
        (["--include-ignored", "--ignored", "--list"], {},
         "the options --include-ignored and --ignored are mutually exclusive"),
        (["--list", "--shuffle"], {}, 'The "shuffle" flag' + NIGHTLY),
        (["--logfile", "never-written.log", "--color", "blue"], {},
         "argument for --color must be auto, always, or never (was blue)"),
    ]
    try:
        for arguments, settings, message in errors:
            check("command-line error", arguments, settings, 101, b"", error_line(message))
        if os.listdir(scratch):
            failures.append("a rejected command line created a file: " + str(os.listdir(scratch)))

        starts_with_usage = lambda out: out.startswith(b"Usage: ") and out.endswith(b"\n")
        check("help wins over bad values", ["--help", "--test-threads", "abc", "--format", "x"],
              {}, 0, starts_with_usage, b"")
        check("grouped help", ["-qh"], {}, 0, starts_with_usage, b"")

        check("json allowed", ["-Z", "unstable-options", "--format", "json", "--list"], UNSTABLE,
              0, lambda out: out.startswith(b'{ "type": "suite", "event": "discovery" }\n'), b"")

        seed_failure = b"TEST_SHUFFLE_SEED is `abc`, should be a number.\n"
        check("malformed seed setting", ["-Zunstable-options"],
              {**UNSTABLE, "TEST_SHUFFLE_SEED": "abc"}, 101, b"",
              lambda err: seed_failure in err and not err.startswith(b"error: "))
        check("seed setting ignored without -Z", ["--list", "--exact", "none"],
              {**UNSTABLE, "TEST_SHUFFLE_SEED": "abc"}, 0, b"0 tests, 0 benchmarks\n", b"")

        threshold_failure = (b"Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers "
                             b"separated by comma, but got 500")
        check("malformed time setting", ["-Zunstable-options", "--report-time", "--list"],
              {**UNSTABLE, "TEST_TIME_INTEGRATION": "500"}, 101, b"",
              lambda err: threshold_failure in err)

        log_path = os.path.join(scratch, "listing.log")
        check("logfile warning", ["--list", "--logfile", log_path, "--skip", "hook"], {}, 0,
              b"warning: `--logfile` is deprecated"
              b"session_cache_populated_on_lookup: test\n\n1 test, 0 benchmarks\n", b"")
        with open(log_path, "rb") as log:
            if log.read() != b"test session_cache_populated_on_lookup\n":
                failures.append("the listing's log file does not hold the one listed test")

        unwritable = os.path.join(scratch, "missing", "listing.log")
        check("logfile that cannot be created", ["--list", "--logfile", unwritable], {}, 101,
              b"warning: `--logfile` is deprecated",
              lambda err: err.startswith(b"error: io error when listing tests: ")
              and err.count(b"\n") == 1 and err.endswith(b"\n"))
    finally:
        shutil.rmtree(scratch)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
