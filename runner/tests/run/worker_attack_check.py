#!/usr/bin/env python3
"""Attacks the process that runs the tests, as a hostile or careless test would, and checks that
each attack costs the test that made it and nothing else: the run ends, its JUnit file is whole,
and the same tests fail whatever the thread count.

- tests that end their process without a crash (exit, _exit, quick_exit, SIGKILL) among tests
  that pass, with 1, 2 and 16 threads: the same eight fail every time;
- a test that crashes on every attempt beside one that passes, with retries: the other passes on
  its first attempt;
- a test that signals its own process group: the process that reports is not in it;
- tests that close or replace the worker's descriptors: each fails, none hangs the run;
- a test that forks a child holding every descriptor, then crashes: the crash is seen at once;
- a test that leaves a grandchild whose parent exited: it ends with the run, in one process too;
- a worker setting in the user's environment, garbage or well formed: a plain run;
- no room for the slots (an address-space limit with many threads): the tests still run;
- no room for the worker at all (too few descriptors): each test fails with the cause, and the
  reports are whole.

usage: worker_attack_check.py SHOWCASE [--sanitized]
"""
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_support"))
from crash_scratch import Scratch  # noqa: E402

SHOWCASE = sys.argv[1]
# A sanitizer ends a crashing worker itself, and has address space of its own to reserve.
SANITIZED = "--sanitized" in sys.argv[2:]
# Long enough for any run here on a loaded machine; a run that takes it is hung.
HUNG = 120
problems = []


def check(condition, text):
    if not condition:
        problems.append(text)


def run(scratch, table, threads, *arguments, limits=None, **settings):
    """Runs the showcase on `table`; (status, stdout), or None when it hung."""
    def limited():
        for limit, value in (limits or {}).items():
            resource.setrlimit(limit, (value, value))
    try:
        done = subprocess.run([SHOWCASE, *arguments],
                              env=scratch.env(CRASH_TABLE=table, TEST_THREADS=str(threads),
                                              **settings),
                              capture_output=True, text=True, timeout=HUNG,
                              preexec_fn=limited if limits else None,
                              # A group of its own: a test that signals its group reaches no
                              # further than the run, whatever the run does.
                              start_new_session=True)
    except subprocess.TimeoutExpired:
        problems.append(f"{table} with {threads} thread(s): hung for {HUNG} s")
        return None
    return done.returncode, done.stdout


def failed_set(cases):
    return sorted(name for name, failure in cases.items() if failure is not None)


def blame():
    # Each culprit, and what its failure says of how it ended its process.
    culprits = {
        "t02_calls_exit": "exited with status 3",
        "t04_calls_underscore_exit": "exited with status 4",
        "t06_calls_quick_exit": "exited with status 5",
        "t08_raises_sigkill": "SIGKILL",
        "t11_calls_exit": "exited with status 3",
        "t13_calls_underscore_exit": "exited with status 4",
        "t15_calls_quick_exit": "exited with status 5",
        "t17_raises_sigkill": "SIGKILL",
    }
    for threads in (1, 2, 16):
        scratch = Scratch()
        what = f"tests that end their process, {threads} thread(s)"
        ended = run(scratch, "blame", threads)
        if ended:
            status, output = ended
            cases = scratch.cases()
            check(status == 101, f"{what}: status {status}\n{output}")
            check(len(cases) == 21, f"{what}: the JUnit file holds {len(cases)} tests\n{output}")
            check(failed_set(cases) == sorted(culprits),
                  f"{what}: failed {failed_set(cases)}\n{output}")
            # A sanitizer's leak check at exit may change the status.
            for name, how in culprits.items() if not SANITIZED else ():
                check(how in (cases.get(name) or ""),
                      f"{what}: {name} failed with {cases.get(name)!r}, not {how!r}")
        scratch.remove()


def always_crashes():
    scratch = Scratch()
    what = "a test that crashes on every attempt, beside one that passes"
    ended = run(scratch, "always_crashes", 2, "--retries", "2", CRASH_BESIDE="1")
    if ended:
        status, output = ended
        cases = scratch.cases()
        check(status == 101, f"{what}: status {status}\n{output}")
        check(cases.get("always_sleeps", "missing") is None and cases.get("always_crashes"),
              f"{what}: not only the crashing test failed: {cases}\n{output}")
        check("attempt 3" in output, f"{what}: the crashing test did not use its attempts\n{output}")
        check("test always_sleeps ... ok\n" in output and
              "test always_sleeps ... failed attempt" not in output,
              f"{what}: the test beside it used an attempt\n{output}")
    scratch.remove()


def one_culprit():
    """Runs whose one test ends its process: it alone fails, with the cause, the report whole."""
    for table, culprit, cause, what in [
        ("group_kill", "b_kills_its_group", "SIGKILL", "a test that signals its own process group"),
        ("fork", "b_forks_then_segfaults", "SIGSEGV", "a test that forks a child, then crashes"),
    ]:
        scratch = Scratch()
        ended = run(scratch, table, 1)
        if ended:
            status, output = ended
            cases = scratch.cases()
            check(status == 101, f"{what}: status {status}, not 101\n{output}")
            check(failed_set(cases) == [culprit], f"{what}: failed {failed_set(cases)}\n{output}")
            # A sanitizer reports a crash through an exit status of its own.
            check(cause in (cases.get(culprit) or "") or SANITIZED,
                  f"{what}: not reported as its cause: {cases}")
            check("test result: FAILED" in output, f"{what}: the report is not whole\n{output}")
            check(not os.path.exists(scratch.marker), f"{what}: the premature-exit file is left")
        scratch.remove()


def descriptors():
    culprits = ["b_closes_fd4", "d_dups_over_fd4", "f_closes_from_3"]
    for threads in (1, 2):
        scratch = Scratch()
        what = f"tests that close or replace the worker's descriptors, {threads} thread(s)"
        ended = run(scratch, "descriptors", threads, "--time-limit", "30")
        if ended:
            status, output = ended
            cases = scratch.cases()
            check(status == 101, f"{what}: status {status}\n{output}")
            check(failed_set(cases) == culprits, f"{what}: failed {failed_set(cases)}\n{output}")
            for name in culprits:
                check("lost its channel to the runner" in (cases.get(name) or ""),
                      f"{what}: {name} failed with {cases.get(name)!r}")
        scratch.remove()


def leftovers():
    # A grandchild whose parent exited: in the worker and in one process, it ends with the run.
    for arguments, settings in (([], {}),
                                (["-Zunstable-options", "--force-run-in-process"],
                                 {"TEST_UNSTABLE_OPTIONS": "1"})):
        scratch = Scratch()
        what = "a test that leaves a grandchild" + (" in one process" if arguments else "")
        ended = run(scratch, "leftovers", 1, *arguments, **settings)
        if ended:
            status, output = ended
            check(status == 0, f"{what}: status {status}\n{output}")
            # A killed process takes a moment to be gone.
            deadline = time.monotonic() + 5
            while scratch.processes_left() and time.monotonic() < deadline:
                time.sleep(0.05)
            check(not scratch.processes_left(),
                  f"{what}: processes left after the run: {scratch.processes_left()}")
        scratch.remove()


def inherited_setting():
    # The showcase's parent here is this script, so a setting naming it passes the parent test.
    for value in ["garbage", "1,4", f"{os.getpid()},4", f"{os.getpid()},4,{'0' * 32}",
                  f"{os.getpid()},4,{'0' * 32},more"]:
        scratch = Scratch()
        what = f"RUNNER_WORKER_OF={value} in the environment"
        ended = run(scratch, "nested", 1, RUNNER_WORKER_OF=value)
        if ended:
            status, output = ended
            check(status == 0 and "test passes ... ok" in output,
                  f"{what}: not a plain run (status {status})\n{output}")
        scratch.remove()


def no_room_for_slots():
    if SANITIZED:
        return  # the sanitizer reserves terabytes of address space itself
    scratch = Scratch()
    what = "64 threads under an address-space limit of 800,000 KiB"
    ended = run(scratch, "nested", 64, limits={resource.RLIMIT_AS: 800_000 * 1024})
    if ended:
        status, output = ended
        check(status == 0 and "test passes ... ok" in output, f"{what}: status {status}\n{output}")
    scratch.remove()


def no_room_for_the_worker():
    scratch = Scratch()
    what = "too few descriptors to start a worker"
    # The runner's own files and the worker's pipes, kept above descriptor 10, do not fit in 14.
    ended = run(scratch, "probe", 1, limits={resource.RLIMIT_NOFILE: 14})
    if ended:
        status, output = ended
        cases = scratch.cases()
        check(status == 101, f"{what}: status {status}\n{output}")
        check("test result: FAILED" in output, f"{what}: the report is not whole\n{output}")
        check(len(cases) == 3 and all("failed to start the process that runs the tests: " in (m or "")
                                      for m in cases.values()),
              f"{what}: the tests do not fail with the cause: {cases}\n{output}")
    scratch.remove()


def main():
    blame()
    always_crashes()
    one_culprit()
    descriptors()
    leftovers()
    inherited_setting()
    no_room_for_slots()
    no_room_for_the_worker()
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("worker attack checks passed")


if __name__ == "__main__":
    main()
