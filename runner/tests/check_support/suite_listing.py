"""The names of a test executable's tests, in table order, read from its own listing, so that the
scripts that check a suite from outside never keep a copy of its table."""
import os
import subprocess


def listed_tests(executable):
    """The tests (not benchmarks) that `executable --list --format terse` names, in its order."""
    # Settings meant for a run (a filter, a shard) must not shorten the listing.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TEST_", "TESTBRIDGE_", "XML_OUTPUT_FILE"))}
    result = subprocess.run([executable, "--list", "--format", "terse"], env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{executable} --list exited {result.returncode}: "
                           + result.stderr.decode(errors="replace"))
    return [line.removesuffix(": test") for line in result.stdout.decode().splitlines()
            if line.endswith(": test")]
