#!/usr/bin/env python3
"""A run killed outright (SIGKILL) can clean nothing up; what it leaves must not outlive the next
run in the same temporary directory, and nothing else may go with it:

- the killed run's tools die with it (they get a parent-death signal); its sandbox homes stay,
  with the record that lists them;
- the next run removes those homes and that record, and leaves alone: a home-like directory that
  no record lists, the homes listed by the record of a process that still runs, a listed name
  that is a symbolic link (and what it points to), and a listed name that is not a home's;
- a run that ends normally leaves no record behind.

usage: killed_run_check.py SUITE HANGING_TOOL REAL_TOOL
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from processes import alive  # noqa: E402

SUITE, HANGING_TOOL, REAL_TOOL = sys.argv[1], sys.argv[2], sys.argv[3]
WAIT_SECONDS = 30
problems = []


def homes(directory):
    return sorted(name for name in os.listdir(directory)
                  if name.startswith(".tmp") and len(name) == 10)


def records(directory):
    return sorted(name for name in os.listdir(directory) if name.startswith(".hook_chain-homes-"))


def writer_line(pid):
    """The first line of a record written by `pid`: the boot and the pid's start time."""
    with open("/proc/sys/kernel/random/boot_id") as boot:
        boot_id = boot.read().strip()
    with open(f"/proc/{pid}/stat") as stat:
        start_time = stat.read().rsplit(")", 1)[1].split()[19]
    return f"{boot_id} {start_time}"


def suite_env(tmpdir, tool, scratch):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env.update(TEST_TMPDIR=tmpdir, ZIB_BIN=tool, HANGING_ZIB_PIDS=scratch, TEST_THREADS="2")
    return env


scratch = tempfile.mkdtemp(prefix="killed-run-")
tmpdir = os.path.join(scratch, "tmp")
outside = os.path.join(scratch, "outside")
os.mkdir(tmpdir)
os.mkdir(outside)
with open(os.path.join(outside, "keep"), "w") as keep:
    keep.write("not the suite's\n")
try:
    # A run whose tools hang, killed once both of its running tests have made their homes.
    killed = subprocess.Popen([SUITE], env=suite_env(tmpdir, HANGING_TOOL, scratch),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT_SECONDS
    while len(homes(tmpdir)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    pids_file = os.path.join(scratch, "pids")
    while not os.path.exists(pids_file) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.2)
    with open(pids_file) as pids:
        tool = int(pids.readline())
    killed.kill()
    killed.wait()
    left_homes, left_records = homes(tmpdir), records(tmpdir)
    if len(left_homes) < 2 or len(left_records) != 1:
        problems.append(f"the killed run left homes {left_homes} and records {left_records}: "
                        "expected its homes and one record")
    deadline = time.monotonic() + 10
    while alive(tool) and time.monotonic() < deadline:
        time.sleep(0.01)
    if alive(tool):
        problems.append(f"the killed run's tool {tool} still runs")

    # What the next run must leave alone.
    os.mkdir(os.path.join(tmpdir, ".tmpUNLIST"))
    os.mkdir(os.path.join(tmpdir, ".tmpLIVE01"))
    os.symlink(outside, os.path.join(tmpdir, ".tmpLINK01"))
    live_inode = os.lstat(os.path.join(tmpdir, ".tmpLIVE01")).st_ino
    link_inode = os.lstat(os.path.join(tmpdir, ".tmpLINK01")).st_ino
    outside_inode = os.lstat(outside).st_ino
    with open(os.path.join(tmpdir, f".hook_chain-homes-{os.getpid()}-1"), "w") as record:
        record.write(f"{writer_line(os.getpid())}\n.tmpLIVE01 {live_inode}\n")
    with open(os.path.join(tmpdir, ".hook_chain-homes-1-1"), "w") as record:
        # pid 1 runs, but not since this start time: the writer is gone.
        record.write(f"0 0\n.tmpLINK01 {link_inode}\n../outside {outside_inode}\n")

    after = subprocess.run([SUITE], env=suite_env(tmpdir, REAL_TOOL, scratch),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if after.returncode != 0:
        problems.append(f"the next run ended with {after.returncode}:\n{after.stdout}{after.stderr}")
    expected_homes = [".tmpLINK01", ".tmpLIVE01", ".tmpUNLIST"]
    if homes(tmpdir) != expected_homes:
        problems.append(f"after the next run the homes are {homes(tmpdir)}, "
                        f"expected {expected_homes}")
    expected_records = [f".hook_chain-homes-{os.getpid()}-1"]
    if records(tmpdir) != expected_records:
        problems.append(f"after the next run the records are {records(tmpdir)}, "
                        f"expected {expected_records}")
    if not os.path.exists(os.path.join(outside, "keep")):
        problems.append("a file outside the temporary directory was removed through a link")
finally:
    # The hanging tool's descendants in sessions of their own outlive a killed run by design.
    pids_file = os.path.join(scratch, "pids")
    if os.path.exists(pids_file):
        with open(pids_file) as pids:
            for line in pids:
                try:
                    os.kill(int(line), signal.SIGKILL)
                except (ValueError, ProcessLookupError):
                    pass
    shutil.rmtree(scratch, ignore_errors=True)

for problem in problems:
    print(problem)
print("ok" if not problems else f"{len(problems)} problem(s)")
sys.exit(1 if problems else 0)
