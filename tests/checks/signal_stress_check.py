#!/usr/bin/env python3
"""Ends runs of the suite with SIGINT, SIGTERM and SIGHUP at random moments, once or several
times, and checks how each run ended:

- a run that the signal reached ended by a signal that was sent, left its premature-exit file
  (TEST_PREMATURE_EXIT_FILE) in place and no sandbox home in its temporary directory; when the
  signal came after the tests had started, its JUnit file (XML_OUTPUT_FILE) is whole and names
  every test;
- a run that had already finished when the signal came ended with 0 or 101, a complete report,
  no premature-exit file and no home;
- no process that a tool started outlives the suite (the hanging tool's runs: each of its
  processes, including one in a session of its own and one orphaned at once, notes its pid).

Half the runs use the real tool, whose runs end within milliseconds, so that signals land at
every stage, the end included; the other half use a tool that hangs.

usage: signal_stress_check.py SUITE HANGING_TOOL
settings: SIGNAL_STRESS_RUNS (default 100, which sends about 250 signals), SIGNAL_STRESS_SEED (default: random)
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from processes import alive  # noqa: E402
from suite_listing import listed_tests  # noqa: E402

SUITE, HANGING_TOOL = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("SIGNAL_STRESS_RUNS", "100"))
SEED = int(os.environ.get("SIGNAL_STRESS_SEED", str(random.randrange(1 << 32))))
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
WAIT_SECONDS = 30

rng = random.Random(SEED)
problems = []
TESTS = listed_tests(SUITE)
tally = {"runs": 0, "signals sent": 0, "ended by a signal": 0, "with a report": 0,
         "finished first": 0, "homes left": 0, "processes left": 0}


def one_run(index, hanging):
    scratch = tempfile.mkdtemp(prefix="signal-stress-")
    tmpdir = os.path.join(scratch, "tmp")
    os.mkdir(tmpdir)
    marker = os.path.join(scratch, "premature-exit")
    xml = os.path.join(scratch, "test.xml")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env.update(TEST_TMPDIR=tmpdir, TEST_PREMATURE_EXIT_FILE=marker, XML_OUTPUT_FILE=xml,
               TEST_THREADS=str(rng.randint(1, 7)))
    if hanging:
        env.update(ZIB_BIN=HANGING_TOOL, HANGING_ZIB_PIDS=scratch)
    process = subprocess.Popen([SUITE], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The clock starts once the runner has armed its premature-exit file: a signal before that
    # ends the process before it has anything to clean up, by the system's default action.
    deadline = time.monotonic() + WAIT_SECONDS
    while not os.path.exists(marker) and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.0005)
    sent = []
    # The first signal at any moment of the run, the others close behind it, while the first is
    # being handled.
    for count in range(rng.choice([1, 2, 3, 4])):
        time.sleep(rng.uniform(0, 0.02) if count else rng.uniform(0, 0.3 if hanging else 0.5))
        number = rng.choice(SIGNALS)
        try:
            process.send_signal(number)
            sent.append(number)
        except ProcessLookupError:
            break
    try:
        out, err = process.communicate(timeout=WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        problems.append(f"run {index}: still running {WAIT_SECONDS} s after the signals")
    status = process.returncode
    out, err = out.decode(errors="replace"), err.decode(errors="replace")
    tally["runs"] += 1
    tally["signals sent"] += len(sent)
    case = f"run {index} ({'hanging' if hanging else 'real'} tool, {env['TEST_THREADS']} threads, " \
           f"signals {[signal.Signals(s).name for s in sent]})"
    if status < 0:
        tally["ended by a signal"] += 1
        if -status not in sent:
            problems.append(f"{case}: ended by signal {-status}, which was not sent")
        if not os.path.exists(marker):
            problems.append(f"{case}: ended by a signal but removed the premature-exit file")
        if os.path.exists(xml):
            tally["with a report"] += 1
            try:
                names = [c.get("name") for c in ElementTree.parse(xml).getroot().iter("testcase")]
                if sorted(names) != sorted(TESTS):
                    problems.append(f"{case}: the JUnit file names {len(names)} tests: {names}")
            except ElementTree.ParseError as error:
                problems.append(f"{case}: the JUnit file is not whole: {error}")
    else:
        tally["finished first"] += 1
        if hanging or status not in (0, 101) or "\ntest result: " not in out:
            problems.append(f"{case}: status {status} without a complete run:\n{out}\n{err}")
        if os.path.exists(marker):
            problems.append(f"{case}: finished with {status} but left the premature-exit file")
    if "the test process is ending" in out + err:
        problems.append(f"{case}: a test saw the process ending:\n{out}")
    left = os.listdir(tmpdir)
    if left:
        tally["homes left"] += len(left)
        problems.append(f"{case}: left in the temporary directory: {left}")
    pids_file = os.path.join(scratch, "pids")
    if hanging and os.path.exists(pids_file):
        with open(pids_file) as pids:
            survivors = [pid for pid in (int(line) for line in pids if line.strip())
                         if alive(pid)]
        if survivors:
            tally["processes left"] += len(survivors)
            problems.append(f"{case}: processes of the tool outlived the suite: {survivors}")
            for pid in survivors:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
    shutil.rmtree(scratch, ignore_errors=True)


for index in range(RUNS):
    one_run(index, hanging=index % 2 == 1)

print(f"seed {SEED}: " + ", ".join(f"{name}: {count}" for name, count in tally.items()))
if problems:
    sys.exit("\n".join(problems[:20]) + (f"\n... {len(problems)} problems" if len(problems) > 20
                                          else ""))
