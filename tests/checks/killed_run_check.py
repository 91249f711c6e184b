#!/usr/bin/env python3
"""A run killed outright (SIGKILL) can clean nothing up; what it leaves must not outlive the next
run in the same temporary directory, and nothing else may go with it:

- the killed run's tools die with it (they get a parent-death signal); its sandbox homes stay,
  with the record that lists them;
- the next run removes those homes and that record, and the homes a record names whose writer
  locked it and is gone; it leaves alone: a home-like directory that no record lists, the homes
  listed by a record whose lock another process holds (a live writer, whatever its pid says
  here), the homes of an older version's record (no lock to tell a dead writer from a live one),
  a listed name that is a symbolic link (and what it points to), and a listed name that is not a
  home's; and it does not wait on a FIFO under a record's name, another user's or its own;
- a run in another pid namespace sharing the temporary directory keeps its homes while it runs,
  whatever pid its record names, and they go once it has been killed;
- a run that ends normally leaves no record behind.

usage: killed_run_check.py SUITE HANGING_TOOL REAL_TOOL
"""
import fcntl
import os
import shutil
import signal
import struct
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


def dead_pid():
    """A pid of no process in this pid namespace: a child that was reaped."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def lock_as_a_writer(path):
    """Takes the write lock that a live writer holds on its record; it goes with the descriptor."""
    fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
    # struct flock: l_type, l_whence, l_start, l_len, l_pid
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
    return fd


def write_record(path, lines):
    with open(path, "w") as record:
        record.write("".join(line + "\n" for line in lines))


def home_line(directory, name):
    return f"{name} {os.lstat(os.path.join(directory, name)).st_ino}"


def nobody_ids():
    """The uid and gid to plant another user's FIFO with, when this is root."""
    if os.geteuid() != 0:
        return None
    try:
        import pwd
        entry = pwd.getpwnam("nobody")
        return entry.pw_uid, entry.pw_gid
    except (ImportError, KeyError):
        return None


def run_next(tmpdir, scratch, what):
    """A normal run in `tmpdir`; a problem when it fails or does not end within a minute."""
    try:
        after = subprocess.run([SUITE], env=suite_env(tmpdir, REAL_TOOL, scratch),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)
    except subprocess.TimeoutExpired:
        problems.append(f"{what} did not end within 60 s (did it wait on a FIFO?)")
        return
    if after.returncode != 0:
        problems.append(f"{what} ended with {after.returncode}:\n{after.stdout}{after.stderr}")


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

    # What the next run must remove, and what it must leave alone.
    dead = dead_pid()
    for name in (".tmpUNLIST", ".tmpLIVE01", ".tmpOLD001", ".tmpDEAD01"):
        os.mkdir(os.path.join(tmpdir, name))
    os.symlink(outside, os.path.join(tmpdir, ".tmpLINK01"))
    outside_inode = os.lstat(outside).st_ino
    live_record = os.path.join(tmpdir, f".hook_chain-homes-{dead}-1")
    write_record(live_record, ["0 0", "locked", home_line(tmpdir, ".tmpLIVE01")])
    live_lock = lock_as_a_writer(live_record)
    old_record = os.path.join(tmpdir, f".hook_chain-homes-{dead}-2")
    write_record(old_record, ["0 0", home_line(tmpdir, ".tmpOLD001")])
    write_record(os.path.join(tmpdir, ".hook_chain-homes-1-1"),
                 ["0 0", "locked", home_line(tmpdir, ".tmpDEAD01"), home_line(tmpdir, ".tmpLINK01"),
                  f"../outside {outside_inode}"])
    fifos = [os.path.join(tmpdir, f".hook_chain-homes-{dead}-3"),
             os.path.join(tmpdir, f".hook_chain-homes-{dead}-4")]
    os.mkfifo(fifos[0], 0o600)
    os.mkfifo(fifos[1], 0o666)
    if nobody_ids():
        os.chown(fifos[1], *nobody_ids())

    run_next(tmpdir, scratch, "the next run")
    os.close(live_lock)
    expected_homes = [".tmpLINK01", ".tmpLIVE01", ".tmpOLD001", ".tmpUNLIST"]
    if homes(tmpdir) != expected_homes:
        problems.append(f"after the next run the homes are {homes(tmpdir)}, "
                        f"expected {expected_homes}")
    expected_records = sorted(os.path.basename(path) for path in [live_record, old_record] + fifos)
    if records(tmpdir) != expected_records:
        problems.append(f"after the next run the records are {records(tmpdir)}, "
                        f"expected {expected_records}")
    if not os.path.exists(os.path.join(outside, "keep")):
        problems.append("a file outside the temporary directory was removed through a link")

    # A run in a pid namespace of its own sharing the temporary directory: its record names a pid
    # of that namespace, which here is another process or none.
    shared = os.path.join(scratch, "shared")
    inner_scratch = os.path.join(scratch, "inner")  # its pids mean nothing here: never killed
    os.mkdir(shared)
    os.mkdir(inner_scratch)
    try:
        inner = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                  SUITE], env=suite_env(shared, HANGING_TOOL, inner_scratch),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
    except OSError as error:
        inner = None
        print(f"note: no run in another pid namespace ({error})")
    if inner is not None:
        deadline = time.monotonic() + WAIT_SECONDS
        while ((len(homes(shared)) < 2 or not records(shared)) and inner.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        if inner.poll() is not None:
            # No right to make namespaces here, most likely.
            print(f"note: no run in another pid namespace: {inner.stderr.read().strip()}")
        else:
            time.sleep(0.2)
            inner_homes, inner_records = homes(shared), records(shared)
            run_next(shared, scratch, "a run beside the run in another pid namespace")
            if homes(shared) != inner_homes or records(shared) != inner_records:
                problems.append(f"a run beside a live run in another pid namespace left homes "
                                f"{homes(shared)} and records {records(shared)} of its "
                                f"{inner_homes} and {inner_records}")
            inner.kill()
            inner.wait()
            # Every process of the namespace dies with its first one, and the lock with them.
            deadline = time.monotonic() + 10
            while homes(shared) and time.monotonic() < deadline:
                run_next(shared, scratch, "a run after the run in another pid namespace was killed")
                time.sleep(0.1)
            if homes(shared) or records(shared):
                problems.append(f"once the run in another pid namespace was killed, the next run "
                                f"left its homes {homes(shared)} and records {records(shared)}")
        if inner.poll() is None:
            inner.kill()
            inner.wait()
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
