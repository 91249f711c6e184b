#!/usr/bin/env python3
"""Checks the runner's terminfo reading and parameter expansion against tput, entry by entry.

For every compiled entry under the given terminfo directories, terminfo_probe prints the bytes
the runner sends for foreground colours 0 to 15 and for the reset; tput, pointed at the same
directory, prints the same capabilities in one process (-S). The two must agree byte for byte,
and an entry that tput can read must not be refused by the runner. Entries that tput cannot load
are counted and skipped.

usage: terminal_tput_check.py --probe PATH [--tput PATH] DIRECTORY...
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys


def entry_files(directory):
    seen = set()
    for sub in sorted(os.listdir(directory)):
        subdir = os.path.join(directory, sub)
        if not os.path.isdir(subdir) or os.path.islink(subdir):
            continue
        for name in sorted(os.listdir(subdir)):
            path = os.path.join(subdir, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            status = os.stat(path)
            key = (status.st_dev, status.st_ino)
            if key in seen:
                continue
            seen.add(key)
            yield path


def run_tput(tput, directory, name, lines):
    environment = {k: v for k, v in os.environ.items() if k not in ("TERMINFO_DIRS", "TERM")}
    environment["TERMINFO"] = directory
    return subprocess.run([tput, "-S", "-T", name], input="".join(l + "\n" for l in lines).encode(),
                          env=environment, capture_output=True)


def check(tput, directory, probe_line):
    """Returns (kind, message): kind is 'ok', 'skipped' or 'failed'."""
    fields = probe_line.split("\t")
    path, status = fields[0], fields[1]
    name = os.path.basename(path)
    if status == "error":
        loaded = run_tput(tput, directory, name, ["longname"])
        if loaded.returncode == 3:
            return "skipped", None
        return "failed", f"{path}: refused ({fields[2]}) but tput reads it"
    foreground, reset_source, reset = fields[2], fields[3], fields[4]
    lines, expected = [], b""
    if foreground != "-":
        sequences = [bytes.fromhex(h) for h in foreground.split(",")]
        lines += [f"setaf {color}" for color in range(16)]
        expected += b"".join(sequences)
    if reset_source != "-":
        lines.append("sgr 0 0 0 0 0 0 0 0 0" if reset_source == "sgr" else reset_source)
        expected += bytes.fromhex(reset)
    if not lines:
        return "ok", None
    result = run_tput(tput, directory, name, lines)
    if result.returncode == 3:
        return "skipped", None
    if result.stdout == expected:
        return "ok", None
    # tput -S stops at the first line it finds fault with: a "setaf" that takes no parameter
    # still prints, but ends the batch. Compare capability by capability.
    details = []
    if foreground != "-":
        for color, sequence in enumerate(sequences):
            single = run_tput(tput, directory, name, [f"setaf {color}"]).stdout
            if single != sequence:
                details.append(f"setaf {color}: runner {sequence!r}, tput {single!r}")
    if reset_source != "-":
        single = run_tput(tput, directory, name, lines[-1:]).stdout
        if single != bytes.fromhex(reset):
            details.append(f"{reset_source}: runner {bytes.fromhex(reset)!r}, tput {single!r}")
    if not details:
        return "ok", None
    return "failed", f"{path}: " + "; ".join(details)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--tput", default="tput")
    parser.add_argument("directories", nargs="+")
    arguments = parser.parse_args()

    failures, counts = [], {"ok": 0, "skipped": 0, "failed": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for directory in arguments.directories:
            if not os.path.isdir(directory):
                continue
            files = list(entry_files(directory))
            if not files:
                continue
            probe = subprocess.run([arguments.probe] + files, capture_output=True, check=True)
            lines = probe.stdout.decode("utf-8", "surrogateescape").splitlines()
            if len(lines) != len(files):
                failures.append(f"{directory}: probe printed {len(lines)} lines for {len(files)} files")
                continue
            for kind, message in pool.map(lambda line: check(arguments.tput, directory, line), lines):
                counts[kind] += 1
                if message:
                    failures.append(message)
    for failure in failures:
        print(failure)
    print(f"{counts['ok']} entries agree with tput, {counts['failed']} differ, "
          f"{counts['skipped']} skipped (tput cannot load them)")
    if counts["ok"] == 0:
        print("no entry was checked")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
