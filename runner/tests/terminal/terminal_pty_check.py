#!/usr/bin/env python3
"""Runs a runner executable on a real pseudo-terminal and on a pipe, and checks when its report
is coloured: `auto` colours on a terminal only and not when NO_COLOR is set and not empty,
`always` wherever TERM names a known terminal,
`never` nowhere, and nothing is coloured without a terminal entry. The expected bytes of a green
"ok" come from tput.

usage: terminal_pty_check.py --program PATH --terminfo DIR [--tput PATH]
(PATH is the runner's showcase executable.)
"""
import argparse
import os
import pty
import select
import subprocess
import sys

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test


def run_on_pty(command, environment):
    master, slave = pty.openpty()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                             env=environment, close_fds=True)
    os.close(slave)
    output = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            child.kill()
            raise RuntimeError("no output for 30 seconds")
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the child has closed the terminal
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    child.wait(timeout=30)
    # The terminal turns each line break into CR LF.
    return output.replace(b"\r\n", b"\n")


def run_on_pipe(command, environment):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=environment,
                          timeout=30).stdout


def tput(program, environment, *arguments):
    return subprocess.run([program, *arguments], env=environment, capture_output=True,
                          check=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--terminfo", required=True)
    parser.add_argument("--tput", default="tput")
    arguments = parser.parse_args()

    base = {k: v for k, v in os.environ.items()
            if k not in ("TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "NO_COLOR")
            and not k.startswith("TEST_")}
    base["SHOWCASE_TABLE"] = "passing"
    xterm = dict(base, TERM="xterm-256color")
    nosetab = dict(base, TERM="runner-nosetab", TERMINFO=arguments.terminfo)

    def colored(environment, color, text):
        return (tput(arguments.tput, environment, "setaf", str(color)) + text +
                tput(arguments.tput, environment, "sgr0"))

    green_ok = colored(xterm, 2, b"ok")
    timed = ["-Z", "unstable-options", "--report-time"]
    all_kinds = ("TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST")
    critical = dict(xterm, TEST_UNSTABLE_OPTIONS="1", **{k: "0,0" for k in all_kinds})
    warned = dict(xterm, TEST_UNSTABLE_OPTIONS="1", **{k: "0,100000" for k in all_kinds})

    # (what, run, environment, options, a piece the output must hold, or None for no escapes)
    cases = [
        ("auto on a terminal", run_on_pty, xterm, ["--color", "auto"], green_ok),
        ("auto on a terminal without capture", run_on_pty, xterm,
         ["--color", "auto", "--nocapture"], None),
        ("always on a terminal", run_on_pty, xterm, ["--color", "always"], green_ok),
        ("never on a terminal", run_on_pty, xterm, ["--color", "never"], None),
        ("auto on a pipe", run_on_pipe, xterm, ["--color", "auto"], None),
        # NO_COLOR set and not empty turns `auto` off, and only `auto`.
        ("auto on a terminal with NO_COLOR", run_on_pty, dict(xterm, NO_COLOR="1"),
         ["--color", "auto"], None),
        ("auto on a terminal with an empty NO_COLOR", run_on_pty, dict(xterm, NO_COLOR=""),
         ["--color", "auto"], green_ok),
        ("always on a terminal with NO_COLOR", run_on_pty, dict(xterm, NO_COLOR="1"),
         ["--color", "always"], green_ok),
        ("terse auto on a terminal with NO_COLOR", run_on_pty, dict(xterm, NO_COLOR="yes"),
         ["--color", "auto", "--format", "terse"], None),
        ("always on a pipe", run_on_pipe, xterm, ["--color", "always"], green_ok),
        ("always without TERM", run_on_pty, base, ["--color", "always"], None),
        ("always with an unknown TERM", run_on_pty, dict(base, TERM="no-such-terminal"),
         ["--color", "always"], None),
        # No "setab": no colour; the reset is the terminal's own and harmless.
        ("always without setab", run_on_pty, nosetab, ["--color", "always"],
         b"ok" + tput(arguments.tput, nosetab, "sgr0")),
        ("terse on a terminal", run_on_pty, xterm, ["--color", "auto", "--format", "terse"],
         colored(xterm, 2, b".")),
        ("critical time", run_on_pipe, critical, ["--color", "always"] + timed,
         tput(arguments.tput, xterm, "setaf", "1") + b"<"),
        ("warning time", run_on_pipe, warned, ["--color", "always"] + timed,
         tput(arguments.tput, xterm, "setaf", "3") + b"<"),
    ]
    try:
        master, slave = os.openpty()
        os.close(master)
        os.close(slave)
    except OSError as error:
        print(f"no pseudo-terminal: {error}")
        return SKIPPED
    failures = 0
    for what, run, environment, options, expected in cases:
        output = run([arguments.program] + options, environment)
        if b"test result: " not in output and b"2 passed" not in output:
            print(f"{what}: unexpected report {output!r}")
            failures += 1
        elif expected is not None and expected not in output:
            print(f"{what}: {expected!r} not in {output!r}")
            failures += 1
        elif expected is None and b"\x1b" in output:
            print(f"{what}: escape sequence in {output!r}")
            failures += 1
        elif environment is nosetab and b"\x1b[3" in output:
            print(f"{what}: colour sequence in {output!r}")
            failures += 1
        else:
            print(f"{what}: ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
