#!/usr/bin/env python3
"""Ends runs of the suite in every way that leaves tests running, and checks that no sandbox home
survives: a signal (the process must still die of it, after writing a JUnit file in which the
tests that were running failed as interrupted), an output error on the report or on the log file,
and fail-fast abandoning tests. The suite runs against stand_in_tools/slow_zib.sh, which keeps
its tests busy (and writing into their homes) until the checker lets the hook-idle tests fail,
and each run gets a fresh temporary directory (TMPDIR) that must be empty afterwards.

usage: exit_cleanup_check.py SUITE_AGAINST_SLOW_TOOL
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402

SUITE = sys.argv[1]
# The suite's tests, from its own listing: every run below starts them all at once.
TESTS = len(listed_tests(SUITE))
WAIT_SECONDS = 30

problems = []


class Run:
    """One run of the suite with a fresh temporary directory and a gate for the hook-idle
    tests."""

    def __init__(self, arguments, stdout=subprocess.DEVNULL, ignore=(), xml=True):
        self.scratch = tempfile.mkdtemp(prefix="exit-cleanup-")
        self.tmpdir = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmpdir)
        self.gate = os.path.join(self.scratch, "gate")
        self.xml = os.path.join(self.scratch, "test.xml")
        env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
        env.update(TMPDIR=self.tmpdir, SLOW_ZIB_GATE=self.gate, TEST_UNSTABLE_OPTIONS="1")
        if xml:
            env.update(XML_OUTPUT_FILE=self.xml)

        def ignore_signals():
            # SIGQUIT and SIGXCPU would leave a core file.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for number in ignore:
                signal.signal(number, signal.SIG_IGN)

        self.process = subprocess.Popen([SUITE, *arguments], env=env, stdin=subprocess.DEVNULL,
                                        stdout=stdout, stderr=subprocess.PIPE,
                                        preexec_fn=ignore_signals)

    def wait_until_tools_run(self, count):
        """Waits until `count` sandbox homes hold a running tool."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            started = [name for name in os.listdir(self.tmpdir)
                       if os.path.exists(os.path.join(self.tmpdir, name, "tool-started"))]
            if len(started) >= count:
                return True
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        return False

    def open_gate(self):
        open(self.gate, "w").close()

    def finish(self):
        try:
            _, stderr = self.process.communicate(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, stderr = self.process.communicate()
        return self.process.returncode, stderr.decode(errors="replace")

    def leftovers(self):
        return sorted(os.listdir(self.tmpdir))

    def tools_left(self):
        """The processes still running that this run's tools started: they carry its TMPDIR."""
        marker = f"TMPDIR={self.tmpdir}".encode()
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if marker in environ.read().split(b"\0"):
                        left.append(int(pid))
            except OSError:
                pass
        return left

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


def check(case, run, started, status, expected_status, stderr, expected_stderr=""):
    if not started:
        problems.append(f"{case}: the tools never all started (status {status}): {stderr}")
        return
    if status != expected_status:
        problems.append(f"{case}: status {status}, expected {expected_status}: {stderr}")
    if expected_stderr not in stderr:
        problems.append(f"{case}: standard error lacks {expected_stderr!r}: {stderr}")
    left = run.leftovers()
    # A test abandoned while its tool ran must not bring anything back after the clean-up.
    time.sleep(0.3)
    left = left or run.leftovers()
    if left:
        problems.append(f"{case}: left in the temporary directory: {left}")
    tools = run.tools_left()
    if tools:
        problems.append(f"{case}: tools still running: {tools}")


def check_interrupted_report(case, run, number, running):
    """The JUnit file names every test: those that were running failed as interrupted by the
    signal, the rest were not run."""
    try:
        cases = list(ElementTree.parse(run.xml).getroot().iter("testcase"))
    except (OSError, ElementTree.ParseError) as error:
        problems.append(f"{case}: no complete JUnit file: {error}")
        return
    interrupted = [c.get("name") for c in cases
                   if c.find("failure") is not None
                   and c.find("failure").get("message") == f"interrupted by {signal.Signals(number).name}"]
    not_run = [c.get("name") for c in cases
               if c.find("skipped") is not None
               and c.find("skipped").get("message").startswith("not run: interrupted by ")]
    if len(cases) != TESTS or len(interrupted) != running or len(not_run) != TESTS - running:
        problems.append(f"{case}: the JUnit file has {len(cases)} tests, interrupted "
                        f"{interrupted}, not run {not_run}; expected {running} interrupted")


def signal_cases():
    # (signal, test threads, tools running when the signal comes)
    # Every signal whose default action ends the process is taken alike, but for the crashes and
    # SIGPIPE, which the runner ignores.
    for number, threads, running in [(signal.SIGINT, TESTS, TESTS), (signal.SIGTERM, 1, 1),
                                     (signal.SIGHUP, 3, 3), (signal.SIGQUIT, TESTS, TESTS),
                                     (signal.SIGALRM, 2, 2), (signal.SIGXCPU, TESTS, TESTS),
                                     (signal.SIGUSR1, 1, 1), (signal.SIGUSR2, TESTS, TESTS)]:
        case = f"{signal.Signals(number).name} with {threads} thread(s)"
        run = Run(["--test-threads", str(threads)])
        started = run.wait_until_tools_run(running)
        run.process.send_signal(number)
        status, stderr = run.finish()
        check(case, run, started, status, -number, stderr)
        check_interrupted_report(case, run, number, running)
        run.close()

    # A signal ignored from the start (nohup) stays ignored; the run still ends cleanly by another.
    run = Run(["--test-threads", "2"], ignore=[signal.SIGHUP])
    started = run.wait_until_tools_run(2)
    run.process.send_signal(signal.SIGHUP)
    time.sleep(0.3)
    if run.process.poll() is not None:
        problems.append(f"SIGHUP ignored from the start ended the run: {run.process.returncode}")
    run.process.send_signal(signal.SIGTERM)
    status, stderr = run.finish()
    check("SIGTERM after an ignored SIGHUP", run, started, status, -signal.SIGTERM, stderr)
    run.close()


def early_end_cases():
    # (case, extra arguments, whether the checker closes the report's pipe, expected stderr). An
    # output error ends the run early only once no report is left to write (a JUnit file would
    # go on), so these runs have none.
    io_error = "error: io error when listing tests: writing "
    for case, arguments, reader_leaves, expected_stderr in [
        ("log file on a full disk, report reader gone", ["--logfile", "/dev/full"], True,
         io_error),
        ("report reader gone", [], True,
         "error: io error when listing tests: writing the report to standard output: Broken pipe"),
        ("fail-fast", ["-Zunstable-options", "--fail-fast"], False, ""),
    ]:
        run = Run(["--test-threads", str(TESTS), *arguments],
                  stdout=subprocess.PIPE if reader_leaves else subprocess.DEVNULL, xml=False)
        started = run.wait_until_tools_run(TESTS)
        if reader_leaves:
            run.process.stdout.close()
        # The hook-idle tests now fail, while the others still wait for their tools.
        run.open_gate()
        status, stderr = run.finish()
        check(case, run, started, status, 101, stderr, expected_stderr)
        run.close()


signal_cases()
early_end_cases()
if problems:
    sys.exit("\n".join(problems))
print("every way of ending the run removed the sandbox homes")
