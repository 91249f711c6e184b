#!/usr/bin/env python3
"""Runs the whole suite against tools that hang and checks that a hung tool costs its own test,
never the run: every test ends ok or failed (none "not run", none "abandoned"), and each failed
one shows its calls, every one of them ended by the test's signals rather than cut off. With one
and with two threads.

Two tools: one whose calls all hang with a descendant that started a session of its own and lost
its parent (the suite adopts it), which keeps the call's output open until it is signalled too;
and one whose hook-check ignores SIGTERM, so that only the kill at the end of the grace period
ends it and the test returns in the drain after that.

usage: hung_tool_run_check.py SUITE TOOLS_DIR
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner",
                                "tests", "check_support"))
from processes import alive  # noqa: E402
from suite_listing import listed_tests  # noqa: E402

SUITE, TOOLS = sys.argv[1:3]
TESTS = listed_tests(SUITE)
RESULT_LINE = re.compile(r"^test (\S+) \.\.\. (.*)$", re.MULTILINE)
OUTPUT_HEADER = re.compile(r"^---- (\S+) stdout ----$", re.MULTILINE)
# tool, what ends its hung calls, how many tests at least have one (every test calls the tool;
# four of them call hook-check), grace period
CASES = [
    ("hanging_zib.sh", "ended by signal 15 (SIGTERM)", len(TESTS), "1"),
    ("term_ignoring_zib.sh", "ended by signal 9 (SIGKILL)", 4, "1"),
]
problems = []


def outputs_of(report):
    """Each failed test's output section in the pretty report, by name."""
    headers = list(OUTPUT_HEADER.finditer(report))
    sections = {}
    for i, header in enumerate(headers):
        end = headers[i + 1].start() if i + 1 < len(headers) else report.find("\nfailures:\n",
                                                                              header.end())
        sections[header.group(1)] = report[header.end():end if end >= 0 else len(report)]
    return sections


def check(tool, ended_by, least_hung, grace, threads):
    case = f"{tool}, {threads} thread(s)"
    with tempfile.TemporaryDirectory(prefix="hung-tool-run-") as scratch:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("TEST_", "TESTBRIDGE_", "HOOK_CHAIN_", "XML_OUTPUT_FILE"))}
        env.update(ZIB_BIN=os.path.join(TOOLS, tool), TMPDIR=scratch, HANGING_ZIB_PIDS=scratch,
                   TEST_THREADS=str(threads), TEST_TIME_LIMIT_GRACE=grace)
        try:
            result = subprocess.run([SUITE, "--color", "never", "--time-limit", "1"], env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=120)
        finally:
            leftovers = []
            if os.path.exists(os.path.join(scratch, "pids")):
                with open(os.path.join(scratch, "pids")) as pids:
                    leftovers = [int(line) for line in pids if line.strip()]
            survivors = [pid for pid in leftovers if alive(pid)]
            for pid in survivors:
                os.kill(pid, signal.SIGKILL)
        report = result.stdout
        if result.returncode != 101:
            problems.append(f"{case}: exit status {result.returncode}\n{result.stderr}")
        if survivors:
            problems.append(f"{case}: processes of the tool outlived the run: {survivors}")
        for word in ("not run", "abandoned"):
            if word in report:
                problems.append(f"{case}: a test was {word}:\n{report}")
        results = dict(RESULT_LINE.findall(report))
        hung = 0
        sections = outputs_of(report)
        for test in TESTS:
            if results.get(test) not in ("ok", "FAILED"):
                problems.append(f"{case}: {test} ended as {results.get(test)!r}:\n{report}")
                continue
            if results[test] == "ok":
                continue
            output = sections.get(test, "")
            calls = output.count("\ncall ") + output.startswith("call ")
            if calls == 0:
                problems.append(f"{case}: {test} failed without its calls:\n{output}")
            if "still running when the test was stopped" in output:
                problems.append(f"{case}: {test} was given up on mid-call:\n{output}")
            # A test whose call was stopped failed on its time limit; the others of a tool that
            # hangs in one command only fail as they would against any broken tool.
            if ended_by in output:
                hung += 1
                if "note: test exceeded its time limit of 1 s" not in output:
                    problems.append(f"{case}: {test} did not fail on its time limit:\n{output}")
        if hung < least_hung:
            problems.append(f"{case}: {hung} tests had a call {ended_by}, not {least_hung}:\n"
                            + report)


for tool_name, signal_text, least, grace_period in CASES:
    for thread_count in (1, 2):
        check(tool_name, signal_text, least, grace_period, thread_count)
if problems:
    sys.exit("\n\n".join(problems))
print("every test of a hung tool ended, ok or failed with its calls")
