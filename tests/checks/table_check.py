#!/usr/bin/env python3
"""Checks the suite's test table through the suite itself: the json listing must name each test
defined in tests/hook_chain.cpp exactly once, in byte order, as a plain integration test at the
true place of its test function's name; the junit report must class every test as an integration
test.

usage: table_check.py HOOK_CHAIN_EXECUTABLE PROJECT_ROOT
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SOURCE_PATH = "tests/hook_chain.cpp"
# How a test function of the suite is defined: the macro at the start of a line.
DEFINITION = re.compile(r"^RUNNER_TEST\((\w+)\) \{$", re.MULTILINE)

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
    names = [e["name"] for e in listed]
    with open(os.path.join(root, SOURCE_PATH), encoding="utf-8") as source:
        text = source.read()
    lines = text.split("\n")
    defined = DEFINITION.findall(text)
    expect(len(defined) > 0, f"no test definitions found in {SOURCE_PATH}")
    # Sorted and without repeats: the table is in byte order and holds each name once.
    expect(names == sorted(set(names)), f"listed names not in byte order, or repeated: {names}")
    expect(sorted(names) == sorted(defined),
           f"listed {sorted(names)}, but {SOURCE_PATH} defines {sorted(defined)}")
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
