#!/usr/bin/env python3
"""Takes the suite's standard output away in the three ways a user loses it, and checks that the
JUnit file is still written whole and the premature-exit file stays:

- standard output a pipe whose reader is gone (`| head -1`): the run goes on for the file, then
  says what failed and exits 101;
- a terminal that hangs up (the pty's master closed) while tests run: the run dies of SIGHUP after
  writing the file;
- standard output a full pipe nobody reads, then SIGTERM: the stuck report is given up, the file
  is written and the run dies of SIGTERM.

usage: lost_output_check.py SUITE SUITE_AGAINST_SLOW_TOOL
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner",
                                "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402

SUITE, SLOW_SUITE = sys.argv[1], sys.argv[2]
TESTS = len(listed_tests(SUITE))
# Only a bound against hanging for ever: each case ends within a few seconds.
WAIT_SECONDS = 60

problems = []


class Run:
    """One run with a fresh temporary directory, a JUnit file and a premature-exit file."""

    def __init__(self, suite, arguments=(), stdout=None, stderr=subprocess.PIPE, terminal=None):
        self.scratch = tempfile.mkdtemp(prefix="lost-output-")
        self.tmpdir = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmpdir)
        self.xml = os.path.join(self.scratch, "test.xml")
        self.premature = os.path.join(self.scratch, "premature")
        env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
        env.update(TMPDIR=self.tmpdir, XML_OUTPUT_FILE=self.xml,
                   TEST_PREMATURE_EXIT_FILE=self.premature,
                   SLOW_ZIB_GATE=os.path.join(self.scratch, "never"))

        def controlling_terminal():
            # The run leads a session whose controlling terminal is the pty, as in a terminal
            # window: closing the master hangs it up.
            os.setsid()
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            [suite, "--test-threads", str(TESTS), *arguments], env=env, stdin=subprocess.DEVNULL,
            stdout=terminal if terminal is not None else stdout,
            stderr=terminal if terminal is not None else stderr,
            preexec_fn=controlling_terminal if terminal is not None else None)

    def tools_run(self):
        """Whether every test's tool has started."""
        return len([name for name in os.listdir(self.tmpdir)
                    if os.path.exists(os.path.join(self.tmpdir, name, "tool-started"))]) >= TESTS

    def finish(self):
        try:
            self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None, ""
        stderr = self.process.stderr.read().decode(errors="replace") if self.process.stderr else ""
        return self.process.returncode, stderr

    def check(self, case, status, expected_status, stderr, expected_stderr, outcomes):
        if status != expected_status:
            problems.append(f"{case}: status {status}, expected {expected_status}: {stderr!r}")
        if expected_stderr not in stderr:
            problems.append(f"{case}: standard error lacks {expected_stderr!r}: {stderr!r}")
        if not os.path.exists(self.premature):
            problems.append(f"{case}: the premature-exit file was removed")
        try:
            cases = list(ElementTree.parse(self.xml).getroot().iter("testcase"))
        except (OSError, ElementTree.ParseError) as error:
            problems.append(f"{case}: no complete JUnit file: {error}")
            cases = []
        if cases:
            seen = sorted(outcome_of(c) for c in cases)
            if seen != sorted(outcomes):
                problems.append(f"{case}: the JUnit file's cases are {seen}, expected {outcomes}")
        left = sorted(name for name in os.listdir(self.scratch) if name.startswith(".test.xml"))
        if left or os.listdir(self.tmpdir):
            problems.append(f"{case}: left behind: {left} {os.listdir(self.tmpdir)}")

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


def outcome_of(testcase):
    failure, skipped = testcase.find("failure"), testcase.find("skipped")
    if failure is not None:
        return failure.get("message") or "failed"
    if skipped is not None:
        return (skipped.get("message") or "skipped").split(":")[0]
    return "passed"


def reader_gone():
    """`| head -1`: the reader is gone before the run writes; the tests all pass."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    run = Run(SUITE, stdout=write_end)
    os.close(write_end)
    status, stderr = run.finish()
    run.check("standard output's reader gone", status, 101, stderr,
              "error: io error when listing tests: writing the report to standard output: Broken pipe\n",
              ["passed"] * TESTS)
    if stderr.count("\n") != 1:
        problems.append(f"standard output's reader gone: stderr is not one line: {stderr!r}")
    run.close()


def terminal_hangs_up():
    """The terminal goes away while every test's tool runs."""
    master, slave = pty.openpty()
    run = Run(SLOW_SUITE, terminal=slave)
    os.close(slave)
    # The terminal is read meanwhile, as a terminal window would.
    started = False
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline and not started and run.process.poll() is None:
        if select.select([master], [], [], 0.02)[0]:
            try:
                os.read(master, 65536)
            except OSError:
                break
        started = run.tools_run()
    os.close(master)
    status, stderr = run.finish()
    if not started:
        problems.append(f"terminal hang-up: the tools never all started (status {status})")
    run.check("terminal hang-up", status, -signal.SIGHUP, stderr, "",
              ["interrupted by SIGHUP"] * TESTS)
    run.close()


def stuck_reader():
    """A full pipe that nobody reads, then SIGTERM: the report blocks, the file must not."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    run = Run(SLOW_SUITE, stdout=write_end)
    os.close(write_end)
    # The first report line blocks before any test starts; give it time to be blocked.
    time.sleep(0.5)
    run.process.send_signal(signal.SIGTERM)
    status, stderr = run.finish()
    os.close(read_end)
    run.check("stuck reader and SIGTERM", status, -signal.SIGTERM, stderr,
              "error: io error when listing tests: writing the report to standard output: ",
              ["not run"] * TESTS)
    run.close()


reader_gone()
terminal_hangs_up()
stuck_reader()
if problems:
    sys.exit("\n".join(problems))
print("the JUnit file was written whole whenever standard output went away")
