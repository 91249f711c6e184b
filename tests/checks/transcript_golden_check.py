#!/usr/bin/env python3
"""Runs the hook-chain suite against a deliberately broken tool and compares its whole report with
a golden file, so that the layout of the call transcripts in a failing test's output is pinned.
Only what differs from run to run is normalised: times, thread ids, the sandbox homes' random
names and the checkout's own path, and what adding a test to the suite moves: the line and column
of a failure in hook_chain.cpp and the number of tests filtered out. The run gets a temporary directory of its own, which must be
empty afterwards. With UPDATE_GOLDEN=1 in the environment the golden file is rewritten instead.

usage: transcript_golden_check.py --golden FILE --suite PROGRAM --tool SCRIPT --real-zib PATH
                                  [--source-root DIR] [-- ARG...]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "runner", "tests"))
from golden_check import compare, normalise  # noqa: E402

# "  took:    0.076 s"
TOOK = re.compile(rb"^(  took: +)\d+\.\d{3} s$", re.MULTILINE)
# What moves when a test is added to the suite: where a test's failure stands in the file, and
# how many tests the filter leaves out.
FAILED_AT = re.compile(rb"( failed at [^\n]*hook_chain\.cpp):\d+:\d+:")
FILTERED_OUT = re.compile(rb"; \d+ filtered out;")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--golden", required=True)
    parser.add_argument("--suite", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--real-zib", required=True)
    parser.add_argument("--source-root", default=SOURCE_ROOT)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    arguments = args.arguments[1:] if args.arguments[:1] == ["--"] else args.arguments

    with tempfile.TemporaryDirectory(prefix="transcript-golden-") as tmpdir:
        tmpdir = os.path.realpath(tmpdir)
        # A run must not depend on the caller's terminal, runner or suite settings.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TEST_", "TESTBRIDGE_", "HOOK_CHAIN_", "TERM"))
               and k not in ("ZIB_SESSION_ID", "XML_OUTPUT_FILE", "MSYSCON")}
        env.update(ZIB_BIN=os.path.abspath(args.tool), REAL_ZIB=os.path.abspath(args.real_zib),
                   TMPDIR=tmpdir)
        result = subprocess.run([args.suite, "--color", "never", "--test-threads", "1",
                                 *arguments], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=100)
        left = os.listdir(tmpdir)

    report = normalise(result.stdout)
    report = TOOK.sub(rb"\1<T> s", report)
    report = FAILED_AT.sub(rb"\1:<line>:<col>:", report)
    report = FILTERED_OUT.sub(b"; <n> filtered out;", report)
    report = re.sub(re.escape(tmpdir.encode()) + rb"/\.tmp[A-Za-z0-9]{6}", b"<home>", report)
    report = report.replace(os.path.realpath(args.source_root).encode() + b"/", b"<source>/")

    ok = compare("stdout", args.golden, report)
    if result.returncode != 101:
        print(f"exit status {result.returncode}, expected 101")
        ok = False
    if left:
        print(f"the temporary directory still holds {left}")
        ok = False
    if not ok:
        sys.stdout.write("--- stderr of the run ---\n" + result.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
