#!/usr/bin/env python3
"""Runs a test program against a deliberately broken driver or tool and checks that it fails the
way a test should: it ends on its own, with exit status 1 (not a crash, not a hang), and its
output holds each expected text.

usage: expect_failure_check.py [--env NAME=VALUE]... [--expect TEXT]... [--timeout S] -- PROGRAM ARG...
"""
import argparse
import os
import signal
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--expect", action="append", default=[], metavar="TEXT")
    parser.add_argument("--timeout", type=float, default=100)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    env = dict(os.environ)
    for setting in args.env:
        name, _, value = setting.partition("=")
        env[name] = value
    try:
        run = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=args.timeout, start_new_session=True)
    except subprocess.TimeoutExpired as expired:
        print(f"still running after {args.timeout} s: {command}")
        print((expired.output or b"").decode("utf-8", errors="replace"))
        return 1
    output = run.stdout.decode("utf-8", errors="replace")
    problems = []
    if run.returncode < 0:
        problems.append(f"ended by signal {signal.Signals(-run.returncode).name}")
    elif run.returncode != 1:
        problems.append(f"exit status {run.returncode}, expected 1")
    for text in args.expect:
        if text not in output:
            problems.append(f"no {text!r} in the output")
    if problems:
        print(*problems, "---- output ----", output, sep="\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
