#!/usr/bin/env python3
"""Checks that the runner's source folders include each other one way only.

Each folder of runner/src may include its own headers and those of the folders listed for it
below; the entry points at the top level may include anything. Public headers (runner/...) and
the process layer (process/...) are outside the rule. A source that includes against the rule,
or a folder the rule does not know, fails the check with one line per include.

usage: layering_check.py [runner/src]
"""
import os
import re
import sys

MAY_INCLUDE = {
    "base": set(),
    # A thread's call stack, taken in a signal handler and named from debug information.
    "stack": {"base"},
    "capture": {"stack", "base"},
    "options": {"capture", "base"},
    "results": {"options", "capture", "base"},
    "launcher": {"options", "base"},
    "terminal": {"base"},
    "report": {"terminal", "launcher", "results", "options", "base"},
    # One test on one thread, and the interface to where the tests of a run are run.
    "job": {"results", "options", "capture", "stack", "base"},
    # The worker process and its link: it runs jobs, and knows neither the loop nor the reports.
    "worker": {"job", "results", "options", "capture", "stack", "base"},
    # The loop talks to where its tests run through job/'s interface, never to the worker.
    "run": {"report", "terminal", "launcher", "job", "results", "options", "capture", "base"},
}
OUTSIDE_THE_RULE = ("runner/", "process/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The first folder of a path relative to runner/src, or '' for the top level."""
    parts = path.split("/")
    return parts[0] if len(parts) > 1 else ""


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src")
    problems = []
    for directory, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            source = folder_of(path)
            if source and source not in MAY_INCLUDE:
                problems.append(f"{path}: the folder {source}/ has no rule in this check")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1).startswith(OUTSIDE_THE_RULE) or not source:
                        continue
                    target = folder_of(match.group(1))
                    if target != source and target not in MAY_INCLUDE[source]:
                        where = f"{target}/" if target else "the top level"
                        problems.append(f"{path}:{number}: {source}/ may not include {where} "
                                        f"({match.group(1)})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} includes break the runner's layering (runner/README.md)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
