#!/usr/bin/env python3
"""Reads a junit report the way a JUnit consumer does and prints what it found as one JSON
object: the testsuite's attributes and, for each testcase, its attributes, its failure element
and the text of its system-out. Used by the tests to check that what the report says is what a
reader gets back.

usage: formats_junit_read.py FILE
"""
import json
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    root = ElementTree.parse(sys.argv[1]).getroot()
    if root.tag != "testsuites":
        print(f"root element is {root.tag}", file=sys.stderr)
        return 1
    suites = root.findall("testsuite")
    if len(suites) != 1:
        print(f"{len(suites)} testsuite elements", file=sys.stderr)
        return 1
    suite = suites[0]
    cases = []
    for case in suite.findall("testcase"):
        failure = case.find("failure")
        out = case.find("system-out")
        cases.append({
            "attributes": dict(case.attrib),
            "failure": None if failure is None else dict(failure.attrib),
            "system_out": None if out is None else (out.text or ""),
        })
    json.dump({"suite": dict(suite.attrib), "cases": cases}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
