#!/usr/bin/env python3
"""Reads JUnit documents with junitparser, a reader that CI tools use, and checks that each suite's
own totals (tests, failures, errors, skipped) equal what the reader counts from its test cases:
every golden JUnit file, and the JUnit files (XML_OUTPUT_FILE) of live runs with ignored,
skipped, flaky, failed and timed-out tests, tests left unrun by fail-fast, repeats and shards.
The live run with every kind of result also checks what the reader gets back: the odd output of
a test exactly as written, the ignored tests as skipped cases, the failed attempt of a test that
skipped on its retry.

usage: junit_counts_check.py --golden DIR [--golden DIR]... --limits PATH --flaky PATH
                             --showcase PATH
(the time-limit, flaky and runner showcase executables)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

try:
    import junitparser
except ImportError:
    print("junitparser is missing: scripts/install-deps installs python3-junitparser")
    sys.exit(1)

problems = []


def expect(what, condition, detail):
    if not condition:
        problems.append(f"{what}: {detail}")


def check_totals(what, text):
    # Golden files hold normalised times; the reader wants numbers.
    text = re.sub(r'time="<T>"', 'time="0"', text)
    try:
        document = junitparser.JUnitXml.fromstring(text)
    except Exception as error:  # the reader's own errors vary by version
        problems.append(f"{what}: not read: {error}")
        return None
    suites = list(document) if isinstance(document, junitparser.JUnitXml) else [document]
    expect(what, suites, "no testsuite")
    for suite in suites:
        stated = (suite.tests, suite.failures, suite.errors, suite.skipped)
        cases = list(suite)
        suite.update_statistics()
        counted = (suite.tests, suite.failures, suite.errors, suite.skipped)
        expect(f"{what}, suite {suite.name}", stated == counted,
               f"the document says (tests, failures, errors, skipped) = {stated}, "
               f"its cases {counted}")
        for case in cases:
            expect(f"{what}, case {case.name}", len(case.result) <= 1,
                   f"{len(case.result)} results")
    return suites


def live_run(what, command, settings):
    with tempfile.TemporaryDirectory(prefix="junit-counts-") as scratch:
        xml = os.path.join(scratch, "test.xml")
        environment = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
        environment.update(settings, XML_OUTPUT_FILE=xml)
        finished = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        if not os.path.exists(xml):
            problems.append(f"{what}: no JUnit file (status {finished.returncode}, "
                            f"standard error {finished.stderr!r})")
            return None
        with open(xml, encoding="utf-8") as document:
            return check_totals(what, document.read())


def check_every_kind(limits):
    suites = live_run("every kind of result", [limits, "--retries", "2", "--time-limit", "1"],
                      {"LIMIT_TABLE": "reports", "TEST_THREADS": "2"})
    if not suites:
        return
    cases = {case.name: case for case in suites[0]}
    what = "every kind of result"

    def skipped_message(name):
        case = cases.get(name)
        results = case.result if case is not None else []
        if len(results) != 1 or not isinstance(results[0], junitparser.Skipped):
            return "not skipped"
        return results[0].message

    expect(what, skipped_message("passes_ignored") is None, "passes_ignored: "
           f"{skipped_message('passes_ignored')!r}")
    expect(what, skipped_message("passes_ignored_for_a_reason") == "needs a network",
           f"passes_ignored_for_a_reason: {skipped_message('passes_ignored_for_a_reason')!r}")
    expect(what, skipped_message("skips") == "no tmpfs", f"skips: {skipped_message('skips')!r}")
    expect(what, skipped_message("skips_after_failing") == "no \ufffd[31mdisk\ufffd[0m\n"
           "test forged ... ok", f"skips_after_failing: {skipped_message('skips_after_failing')!r}")
    # junitparser has no classes for the attempt elements; its wrapper's element has them.
    retried = cases.get("skips_after_failing")
    reruns = [] if retried is None else [e for e in retried._elem if e.tag == "rerunFailure"]
    expect(what, len(reruns) == 1 and "attempt 1\n" == (reruns[0].findtext("system-out") or "")[:10],
           "skips_after_failing: its failed attempt is not a rerunFailure with its output")
    odd = cases.get("writes_odd_text")
    expect(what, odd is not None and odd.system_out is not None and
           odd.system_out.startswith("a<![CDATA[\nb\r\nc <?xml?> ]]> end\r\n"),
           f"writes_odd_text: read back as {None if odd is None else odd.system_out!r}")
    flaky = sorted(case.name for case in suites[0]
                   if any(e.tag == "flakyFailure" for e in case._elem))
    expect(what, flaky == ["fails_first_attempt", "slow_on_first_attempt"],
           f"flaky cases {flaky}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--golden", action="append", required=True)
    parser.add_argument("--limits", required=True)
    parser.add_argument("--flaky", required=True)
    parser.add_argument("--showcase", required=True)
    arguments = parser.parse_args()

    documents = 0
    for directory in arguments.golden:
        for root, _, files in os.walk(directory):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as golden:
                    text = golden.read()
                if "<testsuites>" in text:
                    documents += 1
                    check_totals(os.path.relpath(path, directory), text)
    expect("golden files", documents >= 10, f"only {documents} JUnit documents found")

    check_every_kind(arguments.limits)
    runs = [
        ("skips and ignored tests", [arguments.flaky], {}),
        ("retries", [arguments.flaky, "--retries", "2"], {"FLAKY_TABLE": "flaky"}),
        ("repeat", [arguments.flaky, "--repeat", "3"], {"FLAKY_TABLE": "repeat"}),
        ("fail-fast", [arguments.showcase, "-Zunstable-options", "--fail-fast"],
         {"SHOWCASE_TABLE": "fail_fast", "TEST_THREADS": "2", "TEST_UNSTABLE_OPTIONS": "1"}),
        ("time limits", [arguments.limits, "--time-limit", "1"], {"TEST_TIME_LIMIT_GRACE": "2"}),
    ]
    for index in range(2):
        runs.append((f"shard {index} of 2", [arguments.limits, "--retries", "1", "--time-limit",
                                             "1"],
                     {"LIMIT_TABLE": "reports", "TEST_TOTAL_SHARDS": "2",
                      "TEST_SHARD_INDEX": str(index)}))
    for what, command, settings in runs:
        live_run(what, command, settings)

    for problem in problems:
        print(problem)
    print(f"{documents} golden JUnit documents and {len(runs) + 1} live runs read; "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
