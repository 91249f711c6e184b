#!/usr/bin/env python3
"""Checks the CTest entries that runner_discover_tests made for the suite: one `hook_chain.<name>`
per listed test and nothing else under that prefix, each running the suite with `--exact <name>`,
labelled `hook_chain` and with its own time limit.

usage: ctest_entries_check.py CTEST BUILD_DIR HOOK_CHAIN_EXECUTABLE
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402

PREFIX = "hook_chain."


def main():
    ctest, build_dir, executable = sys.argv[1:4]
    shown = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True, timeout=60).stdout
    entries = {t["name"]: t for t in json.loads(shown)["tests"] if t["name"].startswith(PREFIX)}
    names = listed_tests(executable)
    problems = []
    if sorted(entries) != sorted(PREFIX + n for n in names):
        problems.append(f"CTest has {sorted(entries)} for the listed tests {names}")
    for name in names:
        entry = entries.get(PREFIX + name)
        if entry is None:
            continue
        command = entry.get("command", [])
        if len(command) != 3 or os.path.realpath(command[0]) != os.path.realpath(executable) \
                or command[1:] != ["--exact", name]:
            problems.append(f"{name}: command {command}")
        properties = {p["name"]: p["value"] for p in entry.get("properties", [])}
        if properties.get("LABELS") != ["hook_chain"]:
            problems.append(f"{name}: labels {properties.get('LABELS')}")
        if not properties.get("TIMEOUT"):
            problems.append(f"{name}: no time limit of its own")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
