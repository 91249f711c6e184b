#!/usr/bin/env python3
"""Checks the JUnit files that a sharded run of a runner executable left, one test.xml per shard
(shard_<n>_of_<count>/test.xml under TESTLOGS): together they hold each listed test exactly once.

usage: shard_reports_check.py EXECUTABLE TESTLOGS
"""
import glob
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402


def main():
    executable, testlogs = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(testlogs, "shard_*_of_*", "test.xml")))
    if not files:
        sys.exit(f"no shard_*_of_*/test.xml under {testlogs}")
    seen = []
    for path in files:
        with open(path, encoding="utf-8") as file:
            text = file.read().removeprefix('<?xml version="1.0" encoding="UTF-8"?>')
        cases = [case.get("name") for case in ElementTree.fromstring(text).iter("testcase")]
        print(f"{path}: {len(cases)} tests: {' '.join(cases)}")
        seen += cases
    expected = listed_tests(executable)
    if sorted(seen) != sorted(expected):
        sys.exit(f"the shards ran {sorted(seen)}, expected each of {sorted(expected)} once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
