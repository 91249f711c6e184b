#!/usr/bin/env python3
"""Checks the suite's own settings through the suite itself: a call time-out that is not a
positive whole number, an empty ZIB_BIN or an empty HOOK_CHAIN_KEEP_HOMES is one line
"error: ..." on standard error and status 101 before any test runs; a relative ZIB_BIN is taken from the working directory at start-up, and
a tool that is not there is named in the failure to start it.

usage: suite_settings_check.py HOOK_CHAIN_EXECUTABLE ZIB_EXECUTABLE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402

SUITE, ZIB = (os.path.abspath(path) for path in sys.argv[1:3])
TIMEOUT_RULE = "should be a whole number of seconds from 1 to 2147483647"
problems = []


def run(settings, cwd=None, arguments=()):
    env = {k: v for k, v in os.environ.items()
           if k not in ("ZIB_BIN", "HOOK_CHAIN_CALL_TIMEOUT", "ZIB_SESSION_ID",
                        "HOOK_CHAIN_KEEP_HOMES")
           and not k.startswith("TEST_")}
    env.update(settings)
    return subprocess.run([SUITE, "--color", "never", *arguments], env=env, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=100, text=True)


refused = [({"HOOK_CHAIN_CALL_TIMEOUT": value},
            f"error: HOOK_CHAIN_CALL_TIMEOUT is `{value}`, {TIMEOUT_RULE}\n")
           for value in ("0", "-5", "1.5", "ten", "", "2147483648")]
refused.append(({"ZIB_BIN": ""}, "error: ZIB_BIN is empty, should be the path of the zib to run\n"))
refused.append(({"HOOK_CHAIN_KEEP_HOMES": ""}, "error: HOOK_CHAIN_KEEP_HOMES is empty, should be "
                "the directory to keep failed tests' homes in\n"))
for settings, message in refused:
    result = run(settings)
    if (result.returncode, result.stdout, result.stderr) != (101, "", message):
        problems.append(f"{settings}: status {result.returncode}, stdout {result.stdout!r}, "
                        f"stderr {result.stderr!r}; expected 101, nothing, {message!r}")

# The tool named relative to the working directory, from beside it.
result = run({"ZIB_BIN": os.path.basename(ZIB)}, cwd=os.path.dirname(ZIB))
passed = f"test result: ok. {len(listed_tests(SUITE))} passed;"
if result.returncode != 0 or passed not in result.stdout:
    problems.append(f"relative ZIB_BIN from {os.path.dirname(ZIB)}: status {result.returncode}\n"
                    f"{result.stdout}{result.stderr}")

# A relative tool that is not there: the failure names the path it resolved to.
with tempfile.TemporaryDirectory() as directory:
    directory = os.path.realpath(directory)
    result = run({"ZIB_BIN": "no-such-zib"}, cwd=directory,
                 arguments=("--exact", "hook_check_no_messages_returns_empty"))
    expected = (f"\nfailed to spawn hook-check: {directory}/no-such-zib: "
                "No such file or directory\n")
    if result.returncode != 101 or expected not in result.stdout:
        problems.append(f"missing relative ZIB_BIN: status {result.returncode}, expected 101 and "
                        f"{expected!r} in\n{result.stdout}")

if problems:
    print(*problems, sep="\n")
    sys.exit(1)
