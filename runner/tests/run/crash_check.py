#!/usr/bin/env python3
"""Runs the crash showcase as a launcher would and checks how each run ends:

- a crash between two passing tests, with one and with two threads: status 101, the crashed test
  failed in the JUnit file with a message that says it crashed, the others passed, and the
  premature-exit file removed, since the run ended with a whole report;
- a test that crashes holding a tool and a directory: neither outlives the run, nor does any
  process of the run;
- with --force-run-in-process the crash ends the process as it always did: not status 101, and
  the premature-exit file stays;
- SIGTERM to the runner just after a crash was reported: the process dies of SIGTERM once the
  reports are written, the JUnit file whole, and no process of the run is left.

How the crashing process ends differs under AddressSanitizer (its own report and exit status);
every check here holds however it ended.

usage: crash_check.py SHOWCASE [--sanitized]
"""
import os
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_support"))
from crash_scratch import Scratch  # noqa: E402

SHOWCASE = sys.argv[1]
# The build's sanitizer ends a crashing worker itself: the tests running beside the crash then
# fail with it, and which those are depends on timing.
SANITIZED = "--sanitized" in sys.argv[2:]
problems = []


def check(condition, text):
    if not condition:
        problems.append(text)


def settle(scratch, what):
    """Waits a moment for killed processes to be gone, then names any left."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and (scratch.processes_left() or scratch.tools_left()):
        time.sleep(0.05)
    check(not scratch.processes_left(), f"{what}: processes of the run left: {scratch.processes_left()}")
    check(not scratch.tools_left(), f"{what}: tools left running: {scratch.tools_left()}")


def probe(threads):
    scratch = Scratch()
    what = f"probe with {threads} thread(s)"
    run = subprocess.run([SHOWCASE], env=scratch.env(CRASH_TABLE="probe", TEST_THREADS=str(threads)),
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 101, f"{what}: status {run.returncode}, not 101\n{run.stdout}")
    check("test b_segfaults ... FAILED" in run.stdout, f"{what}: the crash is not a failed test\n{run.stdout}")
    check("writing through a null pointer" in run.stdout,
          f"{what}: what the test wrote before it crashed is lost\n{run.stdout}")
    check(not os.path.exists(scratch.marker), f"{what}: the premature-exit file is left")
    cases = scratch.cases()
    if SANITIZED:
        beside = [cases.get(name, "missing") for name in ("a_passes", "c_passes")]
        check(all(case is None or case.startswith("the test crashed: ") for case in beside),
              f"{what}: the passing tests neither passed nor failed by the crash: {cases}")
    else:
        check(cases.get("a_passes", "missing") is None and cases.get("c_passes", "missing") is None,
              f"{what}: the passing tests did not pass in the JUnit file: {cases}")
    check((cases.get("b_segfaults") or "").startswith("the test crashed: "),
          f"{what}: the JUnit file does not say the test crashed: {cases}")
    settle(scratch, what)
    scratch.remove()


def tool():
    scratch = Scratch()
    what = "a crash holding a tool and a directory"
    run = subprocess.run([SHOWCASE], env=scratch.env(CRASH_TABLE="tool", TEST_THREADS="2"),
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 101, f"{what}: status {run.returncode}, not 101\n{run.stdout}")
    check("test crashes_holding_a_tool ... FAILED" in run.stdout, f"{what}: not failed\n{run.stdout}")
    check(os.path.exists(os.path.join(scratch.dir, "pids")), f"{what}: the tool never started")
    check(not scratch.homes_left(), f"{what}: directories left: {scratch.homes_left()}")
    settle(scratch, what)
    scratch.remove()


def in_process():
    scratch = Scratch()
    what = "--force-run-in-process"
    run = subprocess.run([SHOWCASE, "-Zunstable-options", "--force-run-in-process"],
                         env=scratch.env(CRASH_TABLE="probe", TEST_THREADS="1",
                                         TEST_UNSTABLE_OPTIONS="1"),
                         capture_output=True, text=True, timeout=60)
    check(run.returncode not in (0, 101), f"{what}: the crash did not end the process ({run.returncode})")
    check("test result" not in run.stdout, f"{what}: the run went on past the crash\n{run.stdout}")
    check(os.path.exists(scratch.marker), f"{what}: the premature-exit file is gone")
    settle(scratch, what)
    scratch.remove()


def signal_after_crash():
    scratch = Scratch()
    what = "SIGTERM while a crash is handled"
    process = subprocess.Popen([SHOWCASE], env=scratch.env(TEST_THREADS="2", CRASH_BESIDE="1"),
                               stdout=subprocess.PIPE, text=True)
    seen = []
    deadline = time.monotonic() + 60
    for line in process.stdout:
        seen.append(line)
        if "FAILED" in line or time.monotonic() > deadline:
            break
    process.send_signal(signal.SIGTERM)
    rest, _ = process.communicate(timeout=60)
    output = "".join(seen) + rest
    check(process.returncode == -signal.SIGTERM,
          f"{what}: status {process.returncode}, not death by SIGTERM\n{output}")
    check("test result: FAILED" in output, f"{what}: the report is not whole\n{output}")
    try:
        cases = scratch.cases()
        check(any((m or "").startswith("the test crashed: ") for m in cases.values()),
              f"{what}: the JUnit file does not name the crash: {cases}")
    except (OSError, ElementTree.ParseError) as error:
        problems.append(f"{what}: no whole JUnit file: {error}")
    check(os.path.exists(scratch.marker), f"{what}: the premature-exit file is gone")
    settle(scratch, what)
    scratch.remove()


def main():
    probe(1)
    probe(2)
    tool()
    in_process()
    signal_after_crash()
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("crash checks passed")


if __name__ == "__main__":
    main()
