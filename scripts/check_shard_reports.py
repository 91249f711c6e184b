#!/usr/bin/env python3
"""Checks the JUnit files that a sharded run of a runner executable left, one test.xml per shard
(shard_<n>_of_<count>/test.xml under TESTLOGS): together they hold each listed test exactly once.

usage: check_shard_reports.py EXECUTABLE TESTLOGS
"""
import glob
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def listed_tests(executable):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TEST_", "TESTBRIDGE_", "XML_OUTPUT_FILE"))}
    listing = subprocess.run([executable, "--list", "--format", "terse"], env=env, check=True,
                             capture_output=True, text=True, timeout=60).stdout
    return [line.removesuffix(": test") for line in listing.splitlines()
            if line.endswith(": test")]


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
