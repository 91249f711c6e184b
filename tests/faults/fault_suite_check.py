#!/usr/bin/env python3
"""Runs the hook-chain suite built against one broken tool and checks its pretty report: the
tests designated to catch the fault failed, each with its own message in its captured output;
other tests may fail too, unless the fault is one that every test must tolerate. The summary and
the exit status must agree with the result lines of the tests that the suite lists.

usage: fault_suite_check.py --fault NAME --suite PROGRAM --real-zib PATH
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "tests", "check_support"))
from suite_listing import listed_tests  # noqa: E402


def eq(message, left, right):
    """The report of a failed equality check with a message of its own."""
    return f"assertion `left == right` failed: {message}\n  left: {left}\n right: {right}\n"


def bare_eq(left, right):
    """The report of a failed equality check without a message."""
    return f"assertion `left == right` failed\n  left: {left}\n right: {right}\n"


CHECK_EXIT = "hook-check should always exit 0"
IDLE_EXIT = "hook-idle should always exit 0"
EMPTY_CHECK = "hook-check with no messages should produce empty stdout, got: "
FFFD = "\ufffd"
NEVER_ANSWERS = "\nhook-check did not finish within 1 s\n"


def spawn_failure(command):
    """The failure to start a tool that is not there, which names the missing path."""
    return re.compile(r"\n" + re.escape(f"failed to spawn {command}: ") +
                      r"/\S*/no-such-zib: No such file or directory\n")


# For each fault: the tests designated to catch it, which must fail, each with a text that its
# captured output must hold. Other tests may fail beside them, except under a fault with no
# designated test: the tests must tolerate that one, so all of them must pass.
EXPECTED = {
    "passthrough": {},
    # Faults that the tests must tolerate: nothing fails.
    "stderr_chatter": {},
    "idle_renames_inbox_file": {},
    "check_prints_text": {
        "hook_check_no_messages_returns_empty": EMPTY_CHECK + "  stray text\n\n",
    },
    "check_exits_nonzero": {
        "hook_check_no_messages_returns_empty": eq(CHECK_EXIT, 3, 0),
        "hook_check_drains_pending_message": eq(CHECK_EXIT, 3, 0),
        "hook_check_clears_idle_ready": bare_eq(3, 0),
        "session_cache_populated_on_lookup": bare_eq(3, 0),
        "full_hook_chain_deliver_check_idle": bare_eq(3, 0),
    },
    "idle_killed": {
        "hook_idle_sets_idle_ready": eq(IDLE_EXIT, -1, 0),
        "hook_idle_leaves_messages_for_poll": bare_eq(-1, 0),
        "full_hook_chain_deliver_check_idle": bare_eq(-1, 0),
    },
    "missing_tool": {
        "hook_check_no_messages_returns_empty": spawn_failure("hook-check"),
        "hook_check_drains_pending_message": spawn_failure("hook-check"),
        "hook_check_clears_idle_ready": spawn_failure("hook-check"),
        "session_cache_populated_on_lookup": spawn_failure("hook-check"),
        "hook_idle_sets_idle_ready": spawn_failure("hook-idle"),
        "hook_idle_leaves_messages_for_poll": spawn_failure("hook-idle"),
        "full_hook_chain_deliver_check_idle":
            re.compile(r"\ndeliver failed: /\S*/no-such-zib: No such file or directory\n"),
    },
    # Every test that calls hook-check fails at the call time-out, set low below; the run ends.
    "check_never_answers": {
        "hook_check_no_messages_returns_empty": NEVER_ANSWERS,
        "hook_check_drains_pending_message": NEVER_ANSWERS,
        "hook_check_clears_idle_ready": NEVER_ANSWERS,
        "session_cache_populated_on_lookup": NEVER_ANSWERS,
        "full_hook_chain_deliver_check_idle": NEVER_ANSWERS,
    },
    "check_keeps_markers": {
        "hook_check_clears_idle_ready":
            "\n.idle-ready should be cleared by hook-check (agent is busy)\n",
        "hook_check_drains_pending_message":
            "\n.has-messages sentinel should be cleared after hook-check drain\n",
        "full_hook_chain_deliver_check_idle":
            '\nassertion failed: !path_exists(perch / ".has-messages")\n',
    },
    "idle_makes_no_marker": {
        "hook_idle_sets_idle_ready": "\n.idle-ready should be set by hook-idle\n",
        "hook_idle_leaves_messages_for_poll":
            "\n.idle-ready should be set after hook-idle completes\n",
        "full_hook_chain_deliver_check_idle": "\n.idle-ready should be set after hook-idle\n",
    },
    "deliver_makes_no_marker": {
        "full_hook_chain_deliver_check_idle": "\n.has-messages should be set after deliver\n",
    },
    "deliver_fails": {
        "full_hook_chain_deliver_check_idle":
            eq("deliver should exit 0, stderr: zib: disk full\n", 1, 0),
    },
    "check_deletes_delivered_rows": {
        "hook_check_drains_pending_message":
            eq("spool message should be marked delivered after hook-check", 0, 1),
    },
    "check_duplicates_rows": {
        "hook_check_drains_pending_message":
            eq("no pending messages should remain after hook-check", 1, 0),
    },
    "idle_reprints_drained": {
        "full_hook_chain_deliver_check_idle":
            "\nhook-idle should NOT re-output already drained messages\n",
    },
    "check_prints_invalid_utf8": {
        "hook_check_no_messages_returns_empty": EMPTY_CHECK + FFFD + FFFD + " bad\n\n",
    },
    "prints_white_space": {
        "hook_idle_leaves_messages_for_poll":
            "\nhook-idle should produce no stdout (Stop has no hookSpecificOutput), got: \n\n",
    },
    "idle_drains_inbox": {
        "hook_idle_leaves_messages_for_poll":
            eq("inbox message should remain for poll to deliver", 0, 1),
    },
    "idle_adds_inbox_file": {
        "hook_idle_leaves_messages_for_poll":
            eq("inbox message should remain for poll to deliver", 2, 1),
    },
    "cache_in_perch": {
        "session_cache_populated_on_lookup":
            "\nsession cache should be populated after hook-check lookup\n",
    },
    "cache_without_agent": {
        "session_cache_populated_on_lookup":
            "\nsession cache should map session_id to zib_id, got: test-session-cache-006\n\n",
    },
    "cache_invalid_utf8": {
        "session_cache_populated_on_lookup":
            re.compile(r"\nfailed to read /\S+/\.qel/zibery/\.session-cache: "
                       r"stream did not contain valid UTF-8\n"),
    },
}

# The suite's own settings for a fault, on top of the environment.
SETTINGS = {
    "check_never_answers": {"HOOK_CHAIN_CALL_TIMEOUT": "1"},
}

RESULT_LINE = re.compile(r"^test (\S+) \.\.\. (ok|FAILED)$", re.MULTILINE)
BLOCK_HEADER = re.compile(r"^---- (\S+) stdout ----\n", re.MULTILINE)


def captured_outputs(report):
    """The captured output of each failed test, from its block under "failures:"."""
    outputs = {}
    headers = list(BLOCK_HEADER.finditer(report))
    for i, header in enumerate(headers):
        end = headers[i + 1].start() if i + 1 < len(headers) else report.find("\nfailures:\n",
                                                                              header.end())
        outputs[header.group(1)] = report[header.end():end if end >= 0 else len(report)]
    return outputs


def holds(output, expected):
    if isinstance(expected, re.Pattern):
        return expected.search(output) is not None
    return expected in output


def check(fault, report, status, tests):
    """The problems with one run; the counts come from the listing and the report themselves."""
    expected = EXPECTED[fault]
    problems = []
    if not tests:
        problems.append("the suite lists no tests")
    unknown = sorted(set(expected) - set(tests))
    if unknown:
        problems.append(f"the suite lists no test {unknown}")
    results = dict(RESULT_LINE.findall(report))
    if sorted(results) != sorted(tests):
        problems.append(f"result lines for {sorted(results)}, expected one for each of {tests}")
    outputs = captured_outputs(report)
    for test in tests:
        result = results.get(test)
        if test not in expected:
            # A fault that the tests must tolerate fails none of them; under any other, a test
            # that catches the fault beside its designated catcher is doing its job.
            if not expected and result != "ok":
                problems.append(f"{test}: {result}, expected ok\n{outputs.get(test, '')}")
            continue
        if result != "FAILED":
            problems.append(f"{test}: {result}, expected FAILED")
            continue
        output = outputs.get(test)
        if output is None:
            problems.append(f"{test}: no captured output under '---- {test} stdout ----'")
        elif not holds(output, expected[test]):
            problems.append(f"{test}: expected {expected[test]!r} in its output, got {output!r}")
    failed = sum(1 for test in tests if results.get(test) == "FAILED")
    passed = sum(1 for test in tests if results.get(test) == "ok")
    summary = (f"test result: {'FAILED' if failed else 'ok'}. {passed} passed; {failed} failed; "
               "0 ignored; 0 measured; 0 filtered out")
    if summary not in report:
        problems.append(f"no line '{summary}'")
    expected_status = 101 if failed else 0
    if status != expected_status:
        problems.append(f"exit status {status}, expected {expected_status}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fault", required=True, choices=sorted(EXPECTED))
    parser.add_argument("--suite", required=True)
    parser.add_argument("--real-zib", required=True)
    args = parser.parse_args()

    env = dict(os.environ, REAL_ZIB=args.real_zib, TEST_THREADS="1")
    # The suite runs the broken tool it was built with, under the settings the fault asks for.
    for name in ("ZIB_SESSION_ID", "ZIB_BIN", "HOOK_CHAIN_CALL_TIMEOUT", "HOOK_CHAIN_KEEP_HOMES",
                 "TEST_UNDECLARED_OUTPUTS_DIR"):
        env.pop(name, None)
    env.update(SETTINGS.get(args.fault, {}))
    run = subprocess.run([args.suite, "--test-threads", "1", "--color", "never"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=50)
    report = run.stdout.decode("utf-8", errors="replace")
    problems = check(args.fault, report, run.returncode, listed_tests(args.suite))
    if problems:
        print(f"fault '{args.fault}':", *problems, sep="\n")
        print("---- report ----", report, "---- stderr ----",
              run.stderr.decode("utf-8", errors="replace"), sep="\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
