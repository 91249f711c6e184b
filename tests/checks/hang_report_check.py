#!/usr/bin/env python3
"""Runs tests of the suite against stand-in tools that hang, each in its own kind of wait, and
pins the report of each by a golden file: the stopped test's call and the processes it was
running when it was stopped, with what each waited for. A lock held by a process outside the
test, a lock held by what a sibling call of the same test left behind, a pipe nobody reads, a
descendant in a session of its own, a tool that ignores SIGTERM; the first also in the JUnit file.
The last once more with a call that passes its own deadline instead of the test's time limit:
the driver kills it, and the report shows the same block, taken before the kill.
Then a run ended by SIGTERM in the middle of the lock wait: its pretty report and JUnit file
name the lock and its holder too.

Only what differs from run to run is normalised (golden_check.normalise() masks the processes'
pids, times and wait channels): times, the sandbox home's random name and the checkout's path. With UPDATE_GOLDEN=1 the golden files are rewritten.

usage: hang_report_check.py SUITE SOURCE_ROOT GOLDEN_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

SUITE, SOURCE_ROOT, GOLDEN_DIR = sys.argv[1:4]
SOURCE_ROOT = os.path.realpath(SOURCE_ROOT)
sys.path.insert(0, os.path.join(SOURCE_ROOT, "runner", "tests"))
from golden_check import compare, normalise  # noqa: E402

TOOLS = os.path.join(SOURCE_ROOT, "tests", "stand_in_tools")
EMPTY = "hook_check_no_messages_returns_empty"
CHAIN = "full_hook_chain_deliver_check_idle"
OUT_OF_TIME = (["--time-limit", "1"], {})
# The call's own deadline, with no time limit for the test: the driver kills the call.
CALL_DEADLINE = ([], {"HOOK_CHAIN_CALL_TIMEOUT": "1"})
# golden name, stand-in tool, test, (arguments, settings)
CASES = [
    ("hang_lock_held_outside", "lock_waiting_zib.sh", EMPTY, OUT_OF_TIME),
    ("hang_lock_held_by_sibling", "sibling_lock_zib.sh", CHAIN, OUT_OF_TIME),
    ("hang_pipe_nobody_reads", "pipe_zib.sh", EMPTY, OUT_OF_TIME),
    ("hang_descendant_in_own_session", "session_sleeper_zib.sh", EMPTY, OUT_OF_TIME),
    ("hang_ignores_sigterm", "term_ignoring_zib.sh", EMPTY, OUT_OF_TIME),
    ("hang_call_deadline", "term_ignoring_zib.sh", EMPTY, CALL_DEADLINE),
]
LOCK_WAIT = re.compile(r"\n    waits for a write lock on ~/\.qel/zibery/empty-agent held by pid "
                       r"\d+ \(flock ~/\.qel/zibery/empty-agent sh -c [^\n]*\), not a process of "
                       r"this test\n")
HUNG_PROCESS = re.compile(r"\n  pid \d+: flock ~/\.qel/zibery/empty-agent true\n"
                          r"    parent:   \d+\n    state:    sleeping")

TIMES = [
    (re.compile(rb"(\n  took: +)\d+\.\d{3} s"), rb"\1<T> s"),
    (re.compile(rb"(still running when the test was stopped, after )\d+\.\d{3} s"), rb"\1<T> s"),
]
FAILED_AT = re.compile(rb"( failed at [^\n]*\.cpp):\d+:\d+:")
FILTERED_OUT = re.compile(rb"; \d+ filtered out;")
# In the JUnit file each line of a test's output is a CDATA section of its own.
JUNIT_LINE_BREAK = b"]]>&#xA;<![CDATA["
problems = []


def mask(report, scratch):
    # The JUnit file holds no line break of its own: its output's lines are made plain lines for
    # the masking, and put back after.
    junit = report.startswith(b"<?xml")
    if junit:
        if b"\n" in report.rstrip(b"\n"):
            return report  # not the layout the masking knows: the comparison shows it whole
        ending = report[len(report.rstrip(b"\n")):]
        report = report.rstrip(b"\n").replace(JUNIT_LINE_BREAK, b"\n")
    report = normalise(report)
    for pattern, replacement in TIMES:
        report = pattern.sub(replacement, report)
    report = FAILED_AT.sub(rb"\1:<line>:<col>:", report)
    report = FILTERED_OUT.sub(b"; <n> filtered out;", report)
    report = re.sub(re.escape(scratch.encode()) + rb"/\.tmp[A-Za-z0-9]{6}", b"<home>", report)
    report = report.replace(SOURCE_ROOT.encode() + b"/", b"<source>/")
    return report.replace(b"\n", JUNIT_LINE_BREAK) + ending if junit else report


def environment(scratch, tool):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TEST_", "TESTBRIDGE_", "HOOK_CHAIN_", "TERM"))
           and k not in ("ZIB_SESSION_ID", "XML_OUTPUT_FILE", "MSYSCON")}
    env.update(ZIB_BIN=os.path.join(TOOLS, tool), TMPDIR=scratch, TEST_TIME_LIMIT_GRACE="1",
               XML_OUTPUT_FILE=os.path.join(scratch, "test.xml"))
    return env


def junit_output(path, test):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        return f"(no JUnit file: {error})"
    for case in root.iter("testcase"):
        if case.get("name") == test:
            out = case.find("system-out")
            return out.text if out is not None and out.text else ""
    return f"(no test case {test} in the JUnit file)"


def check_golden(name, tool, test, run):
    arguments, settings = run
    with tempfile.TemporaryDirectory(prefix="hang-report-") as scratch:
        scratch = os.path.realpath(scratch)
        result = subprocess.run(
            [SUITE, "--color", "never", "--test-threads", "1", "--exact", test, *arguments],
            env={**environment(scratch, tool), **settings}, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60)
        with open(os.path.join(scratch, "test.xml"), "rb") as junit:
            xml = junit.read()
        ok = compare(name, os.path.join(GOLDEN_DIR, name + ".txt"), mask(result.stdout, scratch))
        if name == "hang_lock_held_outside":
            ok = compare(name + " JUnit", os.path.join(GOLDEN_DIR, name + ".xml"),
                         mask(xml, scratch)) and ok
        if result.returncode != 101:
            problems.append(f"{name}: exit status {result.returncode}")
        if not ok:
            problems.append(f"{name}: report differs from the golden file\n"
                            + result.stderr.decode("utf-8", "replace"))


def check_interrupted():
    """SIGTERM to the run while its test waits for the lock."""
    case = "SIGTERM mid-call"
    with tempfile.TemporaryDirectory(prefix="hang-report-") as scratch:
        scratch = os.path.realpath(scratch)
        process = subprocess.Popen([SUITE, "--color", "never", "--exact", EMPTY],
                                   env=environment(scratch, "lock_waiting_zib.sh"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        # The tool waits for the lock once the holder has marked that it holds it.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(
                ".held" in files for _, _, files in os.walk(scratch)):
            time.sleep(0.01)
        time.sleep(0.3)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        if process.returncode != -signal.SIGTERM:
            problems.append(f"{case}: status {process.returncode}\n{err}")
        for where, text in (("pretty", out),
                            ("JUnit", junit_output(os.path.join(scratch, "test.xml"), EMPTY))):
            for pattern, what in ((HUNG_PROCESS, "the hung process"), (LOCK_WAIT, "its lock")):
                if not pattern.search(text):
                    problems.append(f"{case}, {where}: {what} not shown in:\n{text}")


for golden_name, stand_in, test_name, how in CASES:
    check_golden(golden_name, stand_in, test_name, how)
check_interrupted()
if problems:
    sys.exit("\n\n".join(problems))
print("every hang explains itself")
