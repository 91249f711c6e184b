#!/usr/bin/env python3
"""Checks the suite's test table through the suite itself: the json listing must name the seven
tests in byte order, as plain integration tests, each at the true place of its test function's
name in tests/hook_chain.cpp; the junit report must class every test as an integration test.

usage: check_table.py HOOK_CHAIN_EXECUTABLE PROJECT_ROOT
"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from suite_names import TEST_NAMES as NAMES

# The order in which the test functions stand in the source, from the top.
READING_ORDER = [
    "hook_check_no_messages_returns_empty",
    "hook_check_drains_pending_message",
    "hook_check_clears_idle_ready",
    "hook_idle_sets_idle_ready",
    "hook_idle_leaves_messages_for_poll",
    "session_cache_populated_on_lookup",
    "full_hook_chain_deliver_check_idle",
]
SOURCE_PATH = "tests/hook_chain.cpp"

problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def run_suite(executable, *arguments):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env["TEST_UNSTABLE_OPTIONS"] = "1"
    result = subprocess.run([executable, "-Zunstable-options", *arguments], env=env,
                            capture_output=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{executable} {' '.join(arguments)} exited {result.returncode}:\n"
                 + result.stderr.decode(errors="replace"))
    return result.stdout.decode()


def check_listing(executable, root):
    events = [json.loads(line) for line in run_suite(executable, "--list", "--format", "json")
              .splitlines()]
    listed = [e for e in events if e.get("event") == "discovered"]
    expect([e["name"] for e in listed] == NAMES, f"listed names {[e['name'] for e in listed]}")
    with open(os.path.join(root, SOURCE_PATH), encoding="utf-8") as source:
        lines = source.read().split("\n")
    for entry in listed:
        name = entry["name"]
        expect(entry["type"] == "test", f"{name}: type {entry['type']}")
        expect(entry["ignore"] is False and entry["ignore_message"] == "",
               f"{name}: ignore {entry['ignore']} {entry['ignore_message']!r}")
        expect(entry["source_path"] == SOURCE_PATH, f"{name}: source_path {entry['source_path']}")
        line_number, start, end = entry["start_line"], entry["start_col"], entry["end_col"]
        expect(entry["end_line"] == line_number, f"{name}: end_line {entry['end_line']}")
        expect(end == start + len(name), f"{name}: end_col {end} for start_col {start}")
        line = lines[line_number - 1] if 1 <= line_number <= len(lines) else ""
        expect(line[start - 1:end - 1] == name,
               f"{name}: line {line_number} columns {start}-{end} hold {line[start - 1:end - 1]!r}")
        # A definition, not a mention of the name.
        expect(line == f"RUNNER_TEST({name}) {{", f"{name}: line {line_number} is {line!r}")
    line_of = {e["name"]: e["start_line"] for e in listed}
    order = sorted(line_of, key=line_of.get)
    expect(order == READING_ORDER, f"test functions stand in the order {order}")


def check_kinds(executable):
    document = ElementTree.fromstring(run_suite(executable, "--format", "junit")
                                      .removeprefix('<?xml version="1.0" encoding="UTF-8"?>'))
    for case in document.iter("testcase"):
        expect(case.get("classname") == "integration",
               f"{case.get('name')}: class {case.get('classname')}")


def main():
    executable, root = sys.argv[1], sys.argv[2]
    check_listing(executable, root)
    check_kinds(executable)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
