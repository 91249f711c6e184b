#!/usr/bin/env python3
"""Runs the time-limit showcase as a launcher would and checks how each run ends:

- past its time limit a test fails and its tool is gone, with one and with two threads, and the
  run goes on; a test that never returns ends the run with status 101 and every report written,
  its tool (which ignores SIGTERM) killed, within its limit, the grace period and a margin; every
  other test past its limit then fails too, and only those within it are abandoned;
- TEST_TIMEOUT alone ends a run with a hung test before the launcher's limit, and the JUnit file
  names that test; with the default grace too, for limits down to 1 s, the JUnit file whole;
- SIGTERM, SIGINT or SIGHUP in the middle of a run (a repeated one too): the process dies of
  that signal, the JUnit file holds what finished, the running test failed as interrupted and the
  rest as not run, the premature-exit file stays, and the tool is gone; a second signal ends the
  wait for a test whose tool ignores SIGTERM, and the reports are still written;
- every bad value of the new settings is one line on standard error and status 101.

usage: time_limit_check.py SHOWCASE
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_support"))
from processes import alive  # noqa: E402

SHOWCASE = sys.argv[1]
# Generous: the machines that run this are shared and slow; a run that hangs takes far longer.
MARGIN_SECONDS = 10
problems = []


class Scratch:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="time-limit-check-")
        self.xml = os.path.join(self.dir, "test.xml")
        self.marker = os.path.join(self.dir, "premature-exit")

    def env(self, **settings):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
        env.update(LIMIT_PIDS=self.dir, XML_OUTPUT_FILE=self.xml,
                   TEST_PREMATURE_EXIT_FILE=self.marker)
        env.update(settings)
        return env

    def tools_left(self):
        try:
            with open(os.path.join(self.dir, "pids")) as pids:
                found = [int(line) for line in pids if line.strip()]
        except FileNotFoundError:
            return None
        return [pid for pid in found if alive(pid)]

    def cases(self):
        """The JUnit file's test cases: name -> (failure message or None, skipped message)."""
        root = ElementTree.parse(self.xml).getroot()
        cases = {}
        for case in root.iter("testcase"):
            failure, skipped = case.find("failure"), case.find("skipped")
            cases[case.get("name")] = (failure.get("message") if failure is not None else None,
                                       skipped.get("message") if skipped is not None else None)
        return cases

    def output_of(self, name):
        """What the JUnit file's test case `name` wrote (its system-out), or None."""
        root = ElementTree.parse(self.xml).getroot()
        for case in root.iter("testcase"):
            if case.get("name") == name:
                out = case.find("system-out")
                return out.text or "" if out is not None else ""
        return None

    def close(self):
        for pid in self.tools_left() or []:
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)


def expect(case, condition, what):
    if not condition:
        problems.append(f"{case}: {what}")


def run(scratch, args, **settings):
    started = time.monotonic()
    finished = subprocess.run([SHOWCASE] + args, env=scratch.env(**settings),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
    return finished, time.monotonic() - started


def check_limits(threads):
    case = f"limits, {threads} threads"
    scratch = Scratch()
    try:
        finished, seconds = run(scratch, ["--time-limit", "1", "--test-threads", str(threads)],
                                TEST_TIME_LIMIT_GRACE="2")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        cases = scratch.cases()
        exceeded = "test exceeded its time limit of 1 s"
        for name in ("sleeps_past_its_limit", "waits_for_a_tool"):
            expect(case, cases.get(name, (None,))[0] == exceeded, f"{name} is {cases.get(name)}")
        for name in ("passes", "sleeps_within_its_own_limit"):
            expect(case, cases.get(name) == (None, None), f"{name} is {cases.get(name)}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
        expect(case, not os.path.exists(scratch.marker), "the premature-exit file was left")
        expect(case, seconds < 1 + 2 + MARGIN_SECONDS, f"took {seconds:.1f} s")
    finally:
        scratch.close()


def check_hung(threads):
    case = f"hung test, {threads} threads"
    scratch = Scratch()
    try:
        finished, seconds = run(scratch, ["--time-limit", "1", "--test-threads", str(threads)],
                                LIMIT_TABLE="hung", TEST_TIME_LIMIT_GRACE="1")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        expect(case, "\ntest result: FAILED." in finished.stdout, f"no summary:\n{finished.stdout}")
        failure = scratch.cases().get("never_returns", (None,))[0]
        expect(case, failure == "test exceeded its time limit of 1 s", f"never_returns: {failure}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
        expect(case, seconds < 1 + 1 + MARGIN_SECONDS, f"took {seconds:.1f} s")
    finally:
        scratch.close()


# Tests run in the runner's own process (with TEST_UNSTABLE_OPTIONS=1): a test thread that never
# returns stops the run there.
IN_PROCESS = ["-Zunstable-options", "--force-run-in-process"]


def check_two_hung(threads):
    """In the runner's own process, two tests out of time when the first of them hangs: both fail
    with their own limit, however the threads were timed; only a test still within its limit is
    abandoned."""
    case = f"two hung tests, in process, {threads} threads"
    scratch = Scratch()
    try:
        finished, _ = run(scratch, IN_PROCESS + ["--time-limit", "1", "--test-threads", str(threads)],
                          LIMIT_TABLE="two_hung", TEST_TIME_LIMIT_GRACE="2",
                          TEST_UNSTABLE_OPTIONS="1")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        cases = scratch.cases()
        for name, seconds in (("never_returns", 1), ("sleeps_forever", 2)):
            expect(case, cases.get(name) == (f"test exceeded its time limit of {seconds} s", None),
                   f"{name}: {cases.get(name)}")
        expect(case, "sleeping until stopped" in finished.stdout,
               f"the output so far is not shown:\n{finished.stdout}")
        skipped = (cases.get("within_its_limit") or (None, ""))[1] or ""
        expect(case, skipped.startswith("abandoned while running: " if threads > 2 else
                                        "not run: "), f"within_its_limit: {skipped}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_hung_among_busy_tests(in_process, threads):
    """A test that ran out of time beside a stream of short tests, and never returns. In the
    runner's own process it is given up on while they run: the run stops with short tests still
    waiting to start. In the worker it costs its own test: the worker is replaced, and every other
    test runs and passes."""
    where = "in process" if in_process else "in the worker"
    case = f"hung test beside 100 short ones, {where}, {threads} threads"
    scratch = Scratch()
    try:
        finished, _ = run(scratch, (IN_PROCESS if in_process else []) +
                          ["--time-limit", "1", "--test-threads", str(threads)],
                          LIMIT_TABLE="crowded", TEST_TIME_LIMIT_GRACE="1",
                          TEST_UNSTABLE_OPTIONS="1")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        cases = scratch.cases()
        failure = cases.get("never_returns", (None,))[0]
        expect(case, failure == "test exceeded its time limit of 1 s", f"never_returns: {failure}")
        others = {name: outcome for name, outcome in cases.items() if name != "never_returns"}
        not_run = [name for name, (_, skipped) in others.items()
                   if skipped and skipped.startswith("not run: ")]
        expect(case, len(cases) == 101, f"{len(cases)} tests in the report, not 101")
        if in_process:
            expect(case, not_run, "none not run: the hung test was given up on late")
        else:
            not_passed = {n: o for n, o in others.items() if o != (None, None)}
            expect(case, not not_passed,
                   f"not all others passed: {list(not_passed.items())[:3]}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_launcher_timeout():
    # The run is over a grace period (2 s) before the launcher's limit, which is this check's
    # margin for a slow machine.
    case = "TEST_TIMEOUT=12 with a hung test"
    scratch = Scratch()
    try:
        finished, seconds = run(scratch, [], LIMIT_TABLE="hung", TEST_TIMEOUT="12",
                                TEST_TIME_LIMIT_GRACE="2", TEST_THREADS="1")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        expect(case, seconds < 12, f"ended after {seconds:.1f} s, past the launcher's limit")
        cases = scratch.cases()
        failure = cases.get("never_returns", (None,))[0]
        expect(case, failure == "test was still running when the run neared its time limit "
                                "of 12 s (TEST_TIMEOUT)", f"never_returns: {failure}")
        expect(case, (cases.get("passes") or (None, ""))[1].startswith("not run: "),
               f"passes: {cases.get('passes')}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_short_launcher_timeout(timeout):
    """The default grace (5 s) is longer than these limits: it shrinks with them, so that the run
    still ends, its reports written, before the launcher would kill it."""
    case = f"TEST_TIMEOUT={timeout} with a hung test and the default grace"
    scratch = Scratch()
    try:
        finished, seconds = run(scratch, [], LIMIT_TABLE="hung", TEST_TIMEOUT=str(timeout),
                                TEST_THREADS="1")
        expect(case, finished.returncode == 101, f"status {finished.returncode}")
        expect(case, seconds < timeout, f"ended after {seconds:.1f} s, past the launcher's limit")
        try:
            cases = scratch.cases()
        except (OSError, ElementTree.ParseError) as error:
            expect(case, False, f"the JUnit file is not whole: {error}")
            return
        failure = cases.get("never_returns", (None,))[0]
        expect(case, failure == "test was still running when the run neared its time limit "
                                f"of {timeout} s (TEST_TIMEOUT)", f"never_returns: {failure}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_signal(number, threads, extra=()):
    name = signal.Signals(number).name
    case = f"{name} mid-run, {threads} threads {' '.join(extra)}"
    scratch = Scratch()
    try:
        process = subprocess.Popen([SHOWCASE, "--test-threads", str(threads), *extra],
                                   env=scratch.env(LIMIT_TABLE="interrupted"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        started = os.path.join(scratch.dir, "waits_for_a_tool")
        deadline = time.monotonic() + 30
        while not (os.path.exists(started) and scratch.tools_left()) and \
                time.monotonic() < deadline:
            time.sleep(0.01)
        # `passes` ended before its neighbour's tool started, but on a loaded machine the run
        # may not have read its completion yet: a test whose completion is read after the signal
        # is interrupted, as it should be. The tool sleeps for a minute; half a second lets the
        # run catch up, so that the check asks about a test the run saw pass.
        time.sleep(0.5)
        process.send_signal(number)
        out, err = process.communicate(timeout=60)
        expect(case, process.returncode == -number, f"status {process.returncode}\n{out}{err}")
        expect(case, os.path.exists(scratch.marker), "the premature-exit file is gone")
        cases = scratch.cases()
        expect(case, cases.get("passes") == (None, None), f"passes: {cases.get('passes')}")
        failure = cases.get("waits_for_a_tool", (None,))[0]
        expect(case, failure == f"interrupted by {name}", f"waits_for_a_tool: {failure}")
        if threads == 1:
            expect(case, cases.get("yet_to_run") == (None, f"not run: interrupted by {name}"),
                   f"yet_to_run: {cases.get('yet_to_run')}")
        expect(case, f"\ntest result: FAILED." in out, f"no summary:\n{out}")
        if extra:
            expect(case, "\nrepeat result: FAILED. 1 of 1 iteration failed" in out,
                   f"no repeat result:\n{out}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_second_signal():
    """A second signal stops the wait for a test whose tool ignores SIGTERM: with a grace period
    of 30 s the run still ends at once, by the signal, with its reports written."""
    case = "a second SIGTERM during a 30 s grace period"
    scratch = Scratch()
    try:
        started = time.monotonic()
        process = subprocess.Popen([SHOWCASE, "--test-threads", "1"],
                                   env=scratch.env(LIMIT_TABLE="hung", TEST_TIME_LIMIT_GRACE="30"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        mark = os.path.join(scratch.dir, "never_returns")
        while not (os.path.exists(mark) and scratch.tools_left()) and \
                time.monotonic() < started + 30:
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        seconds = time.monotonic() - started
        expect(case, process.returncode == -signal.SIGTERM, f"status {process.returncode}\n{err}")
        expect(case, seconds < MARGIN_SECONDS, f"took {seconds:.1f} s: the grace was waited out")
        cases = scratch.cases()
        expect(case, cases.get("never_returns") == ("interrupted by SIGTERM", None),
               f"never_returns: {cases.get('never_returns')}")
        # Where the interrupted test was waiting: its own functions, by name.
        output = scratch.output_of("never_returns") or ""
        expect(case, "stack of the test's thread when it was given up:" in output
               and "forever()" in output and "never_returns()" in output,
               f"never_returns wrote:\n{output}")
        expect(case, scratch.tools_left() == [], f"tools left: {scratch.tools_left()}")
    finally:
        scratch.close()


def check_bad_values():
    cases = [
        (["--time-limit", "x"], {}, "argument for --time-limit must be a number of seconds"),
        (["--time-limit", "0"], {}, "argument for --time-limit must be a number of seconds"),
        (["--time-limit", "4294967296"], {}, "argument for --time-limit must be a number"),
        ([], {"TEST_TIME_LIMIT": "soon"}, "TEST_TIME_LIMIT is `soon`, should be a number"),
        ([], {"TEST_TIME_LIMIT": ""}, "TEST_TIME_LIMIT is ``, should be a number"),
        ([], {"TEST_TIME_LIMIT_GRACE": "-1"}, "TEST_TIME_LIMIT_GRACE is `-1`, should be"),
        (["--time-limit", "-0.5"], {}, "argument for --time-limit must be a number of seconds"),
        (["--time-limit", "0.0004"], {}, "argument for --time-limit must be a number of seconds"),
        ([], {"TEST_TIME_LIMIT": "NaN"}, "TEST_TIME_LIMIT is `NaN`, should be a number"),
        ([], {"TEST_TIME_LIMIT": "0.000"}, "TEST_TIME_LIMIT is `0.000`, should be a number"),
        ([], {"TEST_TIME_LIMIT_GRACE": "4294967296.5"}, "TEST_TIME_LIMIT_GRACE is `4294967296.5`"),
        ([], {"TEST_TIMEOUT": "1m"}, "TEST_TIMEOUT must be a number of seconds, was '1m'"),
    ]
    for args, settings, text in cases:
        scratch = Scratch()
        try:
            finished, _ = run(scratch, args, **settings)
            case = f"bad value {args} {settings}"
            expect(case, finished.returncode == 101, f"status {finished.returncode}")
            expect(case, finished.stdout == "", f"wrote to standard output: {finished.stdout}")
            lines = finished.stderr.splitlines()
            expect(case, len(lines) == 1 and lines[0].startswith("error: ") and text in lines[0],
                   f"standard error: {finished.stderr!r}")
        finally:
            scratch.close()


check_bad_values()
check_limits(1)
check_limits(2)
check_hung(1)
check_hung(2)
check_two_hung(2)
check_two_hung(3)
for in_process, threads in ((True, 2), (False, 1), (False, 2)):
    check_hung_among_busy_tests(in_process, threads)
check_launcher_timeout()
for launcher_timeout in (1, 2, 4):
    check_short_launcher_timeout(launcher_timeout)
for number, threads in ((signal.SIGTERM, 1), (signal.SIGINT, 2), (signal.SIGHUP, 1)):
    check_signal(number, threads)
# A repeated run stops in the iteration the signal reached and still writes the repeat's reports.
check_signal(signal.SIGTERM, 1, ("--repeat", "3"))
check_second_signal()
if problems:
    sys.exit("\n".join(problems))
print("every time-limit and signal case ended as it should")
