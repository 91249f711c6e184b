#!/usr/bin/env python3
"""Checks that every line of each file (or of a program's standard output) is one JSON object,
read with Python's own parser, and that no record spans lines.

usage: json_parse_check.py FILE...
       json_parse_check.py --run [--env NAME=VALUE]... -- PROGRAM [ARG...]
"""
import json
import os
import subprocess
import sys


def check(name: str, data: bytes) -> bool:
    ok = True
    if not data.endswith(b"\n"):
        print(f"{name}: does not end with a line break")
        ok = False
    for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
        try:
            record = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"{name}:{number}: {error}: {line}")
            ok = False
            continue
        if not isinstance(record, dict) or "type" not in record:
            print(f"{name}:{number}: not a record with a type: {line}")
            ok = False
    return ok


def main() -> int:
    args = sys.argv[1:]
    if args[:1] == ["--run"]:
        env = dict(os.environ)
        args = args[1:]
        while args and args[0] == "--env":
            name, _, value = args[1].partition("=")
            env[name] = value
            args = args[2:]
        if args[:1] == ["--"]:
            args = args[1:]
        result = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        return 0 if check(args[0], result.stdout) else 1
    ok = True
    for path in args:
        with open(path, "rb") as file:
            ok &= check(path, file.read())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
