#!/usr/bin/env python3
"""Runs one test of the suite against a tool whose call never ends, even once the tool is killed
(a descendant out of every signal's reach holds its output open), so that the test is given up
on in the middle of its call, and checks that every report shows that call: its head (command,
environment, input) and a line saying it was still running when the test was stopped, after
about the test's limit, grace period and the drain after the kill. The same for a run ended by
SIGTERM mid-call. The output of every format is checked, and the JUnit file.

usage: unfinished_call_check.py SUITE UNREACHABLE_TOOL
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SUITE, HANGING_TOOL = sys.argv[1:3]
TEST = "hook_check_no_messages_returns_empty"
HEAD = [
    "call hook-check\n",
    f"  command: {HANGING_TOOL} hook-check\n",
    "           ZIB_SESSION_ID=test-session-empty-001\n",
    '  stdin:   |{"session_id":"test-session-empty-001"}\n',
]
STILL_RUNNING = re.compile(r"\n  ended:   still running when the test was stopped, after "
                           r"(\d+\.\d{3}) s\n")
problems = []


def expect(case, condition, what):
    if not condition:
        problems.append(f"{case}: {what}")


# The call starts once the test has made its home, a little after the test's own clock starts:
# its running time at the stop falls short of the test's by that much (milliseconds, more under
# a sanitizer).
SET_UP_ALLOWANCE = 0.5


def check_output(case, output, at_least):
    """The test's output holds the call's head, then the still-running line (the call ran for
    about `at_least` seconds when the test was stopped), and nothing of an answer."""
    starts = output.find(HEAD[0])
    expect(case, starts >= 0, f"no call block in:\n{output}")
    for line in HEAD:
        expect(case, line in output[starts:], f"missing {line!r} in:\n{output}")
    found = STILL_RUNNING.search(output, max(starts, 0))
    expect(case, found is not None, f"no still-running line in:\n{output}")
    if found:
        expect(case, at_least - SET_UP_ALLOWANCE <= float(found.group(1)) < at_least + 30,
               f"still running after {found.group(1)} s")
    expect(case, "  took:" not in output and "  stdout:" not in output,
           f"an answer was shown for a call that never ended:\n{output}")


def junit_output(case, path):
    if not os.path.exists(path):
        expect(case, False, "no JUnit file")
        return ""
    root = ElementTree.parse(path).getroot()
    for test in root.iter("testcase"):
        if test.get("name") == TEST:
            out = test.find("system-out")
            return out.text if out is not None and out.text else ""
    expect(case, False, f"no test case {TEST} in the JUnit file")
    return ""


def start(scratch, args, settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env.update(ZIB_BIN=HANGING_TOOL, HANGING_ZIB_PIDS=scratch,
               XML_OUTPUT_FILE=os.path.join(scratch, "test.xml"), **settings)
    return subprocess.Popen([SUITE, "--exact", TEST, *args], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def clean_up(scratch):
    try:
        with open(os.path.join(scratch, "pids")) as pids:
            for line in pids:
                try:
                    os.kill(int(line), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
    except FileNotFoundError:
        pass
    shutil.rmtree(scratch, ignore_errors=True)


def report_text(fmt, stdout):
    """The test's output as the format carries it."""
    if fmt != "json":
        return stdout
    texts = []
    for line in stdout.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if event.get("name") == TEST and "stdout" in event:
            texts.append(event["stdout"])
    return "".join(texts)


def check_out_of_time(fmt):
    case = f"out of time mid-call, --format {fmt}"
    scratch = tempfile.mkdtemp(prefix="unfinished-call-")
    try:
        process = start(scratch, ["--time-limit", "1", "--format", fmt] +
                        (["-Z", "unstable-options"] if fmt in ("json", "junit") else []),
                        {"TEST_TIME_LIMIT_GRACE": "1", "TEST_UNSTABLE_OPTIONS": "1"})
        out, err = process.communicate(timeout=60)
        expect(case, process.returncode == 101, f"status {process.returncode}\n{err}")
        # A limit of 1 s, a grace period of 1 s, and the drain of 1 s after the kill.
        if fmt != "junit":
            check_output(case, report_text(fmt, out), 3)
        check_output(case + ", JUnit file", junit_output(case, os.path.join(scratch, "test.xml")),
                     3)
    finally:
        clean_up(scratch)


def check_interrupted():
    case = "SIGTERM mid-call"
    scratch = tempfile.mkdtemp(prefix="unfinished-call-")
    try:
        process = start(scratch, [], {"TEST_TIME_LIMIT_GRACE": "1"})
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(scratch, "pids")) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        expect(case, process.returncode == -signal.SIGTERM, f"status {process.returncode}\n{err}")
        check_output(case, out, 1)
        check_output(case + ", JUnit file", junit_output(case, os.path.join(scratch, "test.xml")),
                     1)
    finally:
        clean_up(scratch)


for report_format in ("pretty", "terse", "json", "junit"):
    check_out_of_time(report_format)
check_interrupted()
if problems:
    sys.exit("\n\n".join(problems))
print("every report shows the unfinished call")
