#!/usr/bin/env python3
"""Runs a program and compares its whole standard output (and, when asked, its standard error)
with golden files, after normalising what differs from run to run: elapsed and per-test times,
thread ids and the process id, and in the processes of a stopped test their pids (numbered in the
order they first appear, so that who waits for whom stays pinned), how long each has run and its
wait channel, a kernel function's name; and in a call stack the frame numbers, the source tree's
place on disk, the lines of the runner's own sources, and every frame outside the project's
sources (the C library's, the C++ runtime's: they change with the machine's packages and their
debug information). With UPDATE_GOLDEN=1 in the environment it rewrites the golden
files instead of comparing.

usage: golden_check.py --golden FILE [--stderr-golden FILE] [--status N] [--env NAME=VALUE]...
                       [--unset NAME]... -- PROGRAM [ARG...]
"""
import argparse
import difflib
import os
import re
import subprocess
import sys

NORMALISERS = [
    # pretty and terse: "; finished in 0.12s"
    (re.compile(rb"finished in \d+\.\d\ds"), rb"finished in <T>s"),
    # per-test times: " <0.123s>"
    (re.compile(rb" <\d+\.\d\d\ds>"), rb" <T>"),
    # json: "exec_time": 0.0123
    (re.compile(rb'"exec_time": [0-9.]+'), rb'"exec_time": <T>'),
    # junit: time="0.0123"; an unmeasured time="0" stays as it is
    (re.compile(rb'time="(?!0")[0-9.]+"'), rb'time="<T>"'),
    # failure reports: "thread 'name' (12345) failed"
    (re.compile(rb"(thread '[^']*') \(\d+\)"), rb"\1 (<tid>)"),
]


# The processes of a stopped test: "  pid 4242: ...", "    parent:   4241", "held by pid 4240",
# "    running:  1.01 s", "    state:    sleeping, in do_wait". Not anchored to line starts, since
# the json and junit formats carry the lines inside strings and CDATA sections.
STOPPED_PROCESS_PIDS = re.compile(rb"(  pid |    parent:   |by pid )(\d+)\b")
STOPPED_PROCESS_NORMALISERS = [
    (re.compile(rb"(    running:  )\d+\.\d\d s"), rb"\1<T> s"),
    (re.compile(rb"(    state:    [a-z ]+), in [A-Za-z0-9_.]+"), rb"\1, in <wchan>"),
]


# The project's root, as the debug information names its sources.
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                           "..")).encode() + b"/"
# A frame of a call stack ("  3: function at path:line"): a line of its own, in a json string
# ending with an escaped newline, or in a junit CDATA section.
STACK_FRAMES = [
    re.compile(rb"<!\[CDATA\[  \d+: (.*?)\]\]>&#xA;"),
    re.compile(rb"  \d+: ((?:(?!\\n).)*?)\\n"),
    re.compile(rb"^  \d+: (.*)\n", re.MULTILINE),
]
RUNNER_SOURCE_LINE = re.compile(rb"( at runner/src/[^ :]+):\d+")


def normalise_stacks(data: bytes) -> bytes:
    def frame(match):
        # The tree's place is left out of a frame's path only: elsewhere (a command line, say)
        # other normalisers name it.
        body = match.group(1).replace(SOURCE_ROOT, b"")
        if b" at runner/" not in body:
            return b""
        whole = match.group(0)
        start = match.start(1) - match.start(0)
        end = match.end(1) - match.start(0)
        prefix = re.sub(rb"\d+: $", b"<n>: ", whole[:start])
        return prefix + RUNNER_SOURCE_LINE.sub(rb"\1:<line>", body) + whole[end:]

    for pattern in STACK_FRAMES:
        data = pattern.sub(frame, data)
    return data


def normalise(data: bytes) -> bytes:
    data = normalise_stacks(data)
    for pattern, replacement in NORMALISERS + STOPPED_PROCESS_NORMALISERS:
        data = pattern.sub(replacement, data)
    numbers = {}

    def number(match):
        pid = numbers.setdefault(match.group(2), len(numbers) + 1)
        return match.group(1) + b"<pid%d>" % pid

    return STOPPED_PROCESS_PIDS.sub(number, data)


def compare(name: str, golden_path: str, actual: bytes) -> bool:
    if os.environ.get("UPDATE_GOLDEN") == "1":
        with open(golden_path, "wb") as golden:
            golden.write(actual)
        return True
    with open(golden_path, "rb") as golden:
        expected = golden.read()
    if expected == actual:
        return True
    diff = difflib.unified_diff(
        expected.decode("utf-8", "replace").splitlines(keepends=True),
        actual.decode("utf-8", "replace").splitlines(keepends=True),
        fromfile=golden_path, tofile=name + " (normalised)")
    sys.stdout.writelines(diff)
    return False


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--golden", required=True)
    parser.add_argument("--stderr-golden")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--unset", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    env = dict(os.environ)
    # A run must not depend on the caller's terminal or runner settings.
    for name in ["TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON"] + args.unset:
        env.pop(name, None)
    for name in list(env):
        if name.startswith("TEST_"):
            del env[name]
    for assignment in args.env:
        name, _, value = assignment.partition("=")
        env[name] = value

    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=120)
    ok = True
    if result.returncode != args.status:
        print(f"exit status {result.returncode}, expected {args.status}")
        ok = False
    ok &= compare("stdout", args.golden, normalise(result.stdout))
    if args.stderr_golden:
        ok &= compare("stderr", args.stderr_golden, normalise(result.stderr))
    if not ok:
        sys.stdout.write("--- stderr of the run ---\n")
        sys.stdout.write(result.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
