#!/usr/bin/env python3
"""Checks that the seeds a repeated, shuffled run prints reproduce its orders.

order:   a run of three iterations from a given seed prints one seed per iteration; each seed, given
         alone to --shuffle-seed, runs the tests in the order its iteration ran them; the later
         iterations do not all repeat the first one's order; and the same seed gives the same run.
failing: a run shuffled from the clock until an iteration fails names the failing iteration with
         the seed that its own header printed.

usage: flaky_repeat_seed_check.py order|failing SHOWCASE
"""
import os
import re
import subprocess
import sys

HEADER = re.compile(r"^running \d+ tests? \(shuffle seed: (\d+)\)$")
TEST_LINE = re.compile(r"^test (\S+) .*\.\.\. ")


def run(showcase, table, *arguments):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    env.update(TEST_THREADS="1", TEST_UNSTABLE_OPTIONS="1", FLAKY_TABLE=table)
    result = subprocess.run([showcase, "-Zunstable-options", *arguments], env=env,
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout


def iterations(output):
    """(seed, [test names in run order]) for each header in the output."""
    found = []
    for line in output.splitlines():
        header = HEADER.match(line)
        if header:
            found.append((int(header.group(1)), []))
            continue
        test = TEST_LINE.match(line)
        if test and found:
            found[-1][1].append(test.group(1))
    return found


def fail(message, output):
    sys.stdout.write(output)
    print(f"FAILED: {message}")
    return 1


def check_order(showcase):
    status, output = run(showcase, "skip", "--repeat", "3", "--shuffle-seed", "7")
    runs = iterations(output)
    if status != 0 or len(runs) != 3:
        return fail(f"expected three passing iterations, got status {status}", output)
    if runs[0][0] != 7:
        return fail("the first iteration must use the given seed", output)
    if len({seed for seed, _ in runs}) != 3:
        return fail("each iteration must have a seed of its own", output)
    if all(order == runs[0][1] for _, order in runs):
        return fail("every iteration ran the first one's order", output)
    for seed, order in runs:
        _, alone = run(showcase, "skip", "--shuffle-seed", str(seed))
        if iterations(alone) != [(seed, order)]:
            return fail(f"--shuffle-seed {seed} does not reproduce its iteration", output + alone)
    _, again = run(showcase, "skip", "--repeat", "3", "--shuffle-seed", "7")
    if iterations(again) != runs:
        return fail("the same seed gave another repeated run", output + again)
    return 0


def check_failing(showcase):
    status, output = run(showcase, "repeat", "--repeat", "until-failure", "--shuffle")
    runs = iterations(output)
    if status != 101 or len(runs) != 5:
        return fail(f"expected five iterations and status 101, got {len(runs)} and {status}",
                    output)
    expected = (f"repeat result: FAILED. 1 of 5 iterations failed\n"
                f"first failing iteration: 5 (shuffle seed: {runs[4][0]})\n"
                f"    fails_every_fifth_run\n")
    if expected not in output:
        return fail("the failing iteration is not named with its seed", output)
    return 0


def main():
    mode, showcase = sys.argv[1:3]
    return {"order": check_order, "failing": check_failing}[mode](showcase)


if __name__ == "__main__":
    sys.exit(main())
