#!/usr/bin/env python3
"""Runs test executables the way a launcher such as Bazel does, with its settings in the
environment, and checks what only a whole process shows: each shard runs its share and the shards
together run every test once, the shard status file, the JUnit file beside the chosen format, the
extra name filter, fail-fast, the premature-exit marker, and invalid shard settings stopping the
process before any test runs.

usage: launcher_settings_check.py LISTING_TABLE SHOWCASE
  LISTING_TABLE  a program whose table has the seven hook names, all passing
  SHOWCASE       the runner's showcase program (SHOWCASE_TABLE picks its table)
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

NAMES = [
    "full_hook_chain_deliver_check_idle",
    "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",
    "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll",
    "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
]
PROTOCOL = ("TEST_", "XML_OUTPUT_FILE", "TESTBRIDGE_", "SHOWCASE_")
RESULT_LINE = re.compile(r"^test (\S+) \.\.\. (\w+)$", re.MULTILINE)
SUMMARY = re.compile(r"^test result: (\w+)\. (\d+) passed; (\d+) failed; (\d+) ignored; "
                     r"(\d+) measured; (\d+) filtered out", re.MULTILINE)

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(program, arguments=(), timeout=60, **settings):
    """Status, standard output and standard error; status None when the process did not end in
    `timeout` seconds (it is killed)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(PROTOCOL)}
    env["TEST_THREADS"] = "1"
    env.update(settings)
    try:
        result = subprocess.run([program, *arguments], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        return None, (expired.stdout or b"").decode(), (expired.stderr or b"").decode()
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def results(stdout):
    return [name for name, _ in RESULT_LINE.findall(stdout)]


def summary_counts(stdout):
    match = SUMMARY.search(stdout)
    return tuple(int(n) for n in match.groups()[1:]) if match else None


def read_text(path):
    """The file's text, or None when there is no such file."""
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except FileNotFoundError:
        return None


def junit_cases(path):
    """The names of the file's test cases; None when there is no such file, or what is wrong."""
    text = read_text(path)
    if text is None:
        return None
    try:
        document = ElementTree.fromstring(
            text.removeprefix('<?xml version="1.0" encoding="UTF-8"?>'))
    except ElementTree.ParseError as error:
        return f"not a JUnit document ({error}): {text[:40]!r}"
    return [case.get("name") for case in document.iter("testcase")]


def check_shards(table, scratch):
    """Three shards of the whole table, then two shards of a filtered selection."""
    for count, arguments, selected in ((3, [], NAMES),
                                       (2, ["hook_check"], [n for n in NAMES if "hook_check" in n])):
        seen = []
        for index in range(count):
            where = f"{count} shards {arguments}, index {index}"
            files = {k: os.path.join(scratch, f"{k}-{count}-{index}")
                     for k in ("status", "xml", "premature")}
            status, stdout, stderr = run(table, arguments, TEST_TOTAL_SHARDS=str(count),
                                         TEST_SHARD_INDEX=str(index),
                                         TEST_SHARD_STATUS_FILE=files["status"],
                                         XML_OUTPUT_FILE=files["xml"],
                                         TEST_PREMATURE_EXIT_FILE=files["premature"])
            share = selected[index::count]
            expect(status == 0, f"{where}: status {status}, stderr {stderr!r}")
            expect(results(stdout) == share, f"{where}: ran {results(stdout)}, expected {share}")
            expect(summary_counts(stdout) == (len(share), 0, 0, 0, len(NAMES) - len(share)),
                   f"{where}: summary {summary_counts(stdout)}")
            expect(os.path.exists(files["status"]), f"{where}: shard status file not touched")
            expect(not os.path.exists(files["premature"]), f"{where}: premature-exit file left")
            expect(junit_cases(files["xml"]) == share,
                   f"{where}: junit file holds {junit_cases(files['xml'])}")
            seen += results(stdout)
        expect(sorted(seen) == selected, f"{count} shards {arguments} together ran {sorted(seen)}")


def check_shuffled_shards(table):
    seen = []
    for index in range(3):
        status, stdout, _ = run(table, ["-Zunstable-options", "--shuffle-seed", "7"],
                                TEST_UNSTABLE_OPTIONS="1", TEST_TOTAL_SHARDS="3",
                                TEST_SHARD_INDEX=str(index))
        ran = results(stdout)
        expect(status == 0 and sorted(ran) == NAMES[index::3],
               f"shuffled shard {index}: status {status}, ran {ran}")
        seen += ran
    expect(sorted(seen) == NAMES, f"shuffled shards together ran {sorted(seen)}")


def check_invalid_shards(table, scratch):
    cases = [
        ({"TEST_TOTAL_SHARDS": "three", "TEST_SHARD_INDEX": "0"}, "TEST_TOTAL_SHARDS"),
        ({"TEST_TOTAL_SHARDS": "3", "TEST_SHARD_INDEX": "-1"}, "TEST_SHARD_INDEX"),
        ({"TEST_TOTAL_SHARDS": "3", "TEST_SHARD_INDEX": ""}, "TEST_SHARD_INDEX"),
        ({"TEST_TOTAL_SHARDS": "3", "TEST_SHARD_INDEX": "3"}, "TEST_SHARD_INDEX"),
        ({"TEST_TOTAL_SHARDS": "0", "TEST_SHARD_INDEX": "0"}, "TEST_SHARD_INDEX"),
        ({"TEST_TOTAL_SHARDS": "99999999999999999999", "TEST_SHARD_INDEX": "0"},
         "TEST_TOTAL_SHARDS"),
        ({"TEST_TOTAL_SHARDS": "3"}, "TEST_SHARD_INDEX"),
        ({"TEST_SHARD_INDEX": "1"}, "TEST_TOTAL_SHARDS"),
    ]
    premature = os.path.join(scratch, "premature-invalid")
    for settings, named in cases:
        status, stdout, stderr = run(table, [], TEST_PREMATURE_EXIT_FILE=premature, **settings)
        expect(status == 101 and stdout == "" and stderr.startswith("error: ")
               and stderr.count("\n") == 1 and named in stderr,
               f"{settings}: status {status}, stdout {stdout!r}, stderr {stderr!r}")
        expect(not os.path.exists(premature), f"{settings}: premature-exit file left")


def check_filter_and_fail_fast(table, showcase):
    status, stdout, _ = run(table, [], TESTBRIDGE_TEST_ONLY="hook_idle")
    expect(status == 0 and results(stdout) == [n for n in NAMES if "hook_idle" in n]
           and summary_counts(stdout)[4] == 5, f"TESTBRIDGE_TEST_ONLY: {stdout!r}")
    # One more filter beside those of the command line: either may match.
    status, stdout, _ = run(table, ["session"], TESTBRIDGE_TEST_ONLY="hook_idle")
    expect(results(stdout) == [n for n in NAMES if "hook_idle" in n or "session" in n],
           f"TESTBRIDGE_TEST_ONLY with a free argument ran {results(stdout)}")
    status, stdout, _ = run(table, ["--exact"], TESTBRIDGE_TEST_ONLY="hook_idle")
    expect(results(stdout) == [], f"TESTBRIDGE_TEST_ONLY with --exact ran {results(stdout)}")

    for value, ran in (("1", ["fails_assert_eq"]), ("yes", ["fails_assert_eq"]),
                       ("0", ["fails_assert_eq", "passes", "passes_with_output"]),
                       ("", ["fails_assert_eq", "passes", "passes_with_output"])):
        status, stdout, _ = run(showcase, [], SHOWCASE_TABLE="one_failing",
                                TESTBRIDGE_TEST_RUNNER_FAIL_FAST=value)
        expect(status == 101 and results(stdout) == ran,
               f"TESTBRIDGE_TEST_RUNNER_FAIL_FAST={value!r}: status {status}, ran {results(stdout)}")


def check_premature_exit(table, showcase, scratch):
    marker = os.path.join(scratch, "premature")
    for what, program, arguments, settings, status_expected, left in (
            ("a passing run", table, [], {}, 0, False),
            ("a listing", table, ["--list"], {}, 0, False),
            ("a bad option", table, ["--no-such-option"], {}, 101, False),
            ("a failing run", showcase, [], {"SHOWCASE_TABLE": "one_failing"}, 101, False),
            ("an aborted run", showcase, ["-Zunstable-options", "--force-run-in-process"],
             {"SHOWCASE_TABLE": "terminate", "TEST_UNSTABLE_OPTIONS": "1"}, -6, True)):
        if os.path.exists(marker):
            os.remove(marker)
        status, _, stderr = run(program, arguments, TEST_PREMATURE_EXIT_FILE=marker, **settings)
        expect(status == status_expected, f"{what}: status {status}, stderr {stderr!r}")
        expect(os.path.exists(marker) == left,
               f"{what}: premature-exit file {'missing' if left else 'left behind'}")


def check_premature_exit_already_there(table, showcase, scratch):
    """A file left by an earlier run that was killed does not stop this one, and this run, which
    did not make it, leaves it exactly as it was, with one warning that names it."""
    marker = os.path.join(scratch, "premature-leftover")
    for what, program, settings, status_expected, ran in (
            ("a passing run", table, {}, 0, NAMES),
            ("a failing run", showcase, {"SHOWCASE_TABLE": "one_failing"}, 101,
             ["fails_assert_eq", "passes", "passes_with_output"])):
        with open(marker, "w", encoding="utf-8") as file:
            file.write("left by an earlier run\n")
        os.utime(marker, ns=(1_000_000_000, 1_000_000_000))
        status, stdout, stderr = run(program, [], TEST_PREMATURE_EXIT_FILE=marker, **settings)
        expect(status == status_expected and results(stdout) == ran,
               f"leftover premature-exit file, {what}: status {status}, ran {results(stdout)}")
        warnings = [line for line in stderr.splitlines() if line.startswith("warning: ")]
        expect(len(warnings) == 1 and marker in warnings[0]
               and "TEST_PREMATURE_EXIT_FILE" in warnings[0],
               f"leftover premature-exit file, {what}: stderr {stderr!r}")
        expect(read_text(marker) == "left by an earlier run\n"
               and os.stat(marker).st_mtime_ns == 1_000_000_000,
               f"leftover premature-exit file, {what}: changed or removed")


def check_junit_file(table, showcase, scratch):
    # The file holds the bytes that --format junit prints for the same run.
    path = os.path.join(scratch, "same.xml")
    status, stdout, _ = run(showcase, ["-Zunstable-options", "--format", "junit"],
                            TEST_UNSTABLE_OPTIONS="1", SHOWCASE_TABLE="mixed",
                            XML_OUTPUT_FILE=path)
    expect(status == 101 and read_text(path) == stdout, "junit file differs from --format junit")

    # Standard output is unchanged by the file; only the run's time and thread ids may differ.
    def untimed(text):
        text = re.sub(r"finished in [0-9.]+s", "finished in <T>s", text)
        return re.sub(r"^thread '(\S+)' \(\d+\)", r"thread '\1' (<tid>)", text, flags=re.M)
    path = os.path.join(scratch, "beside-pretty.xml")
    _, plain, _ = run(showcase, [], SHOWCASE_TABLE="one_failing")
    _, with_file, _ = run(showcase, [], SHOWCASE_TABLE="one_failing", XML_OUTPUT_FILE=path)
    expect(untimed(plain) == untimed(with_file), "XML_OUTPUT_FILE changed standard output")
    expect(junit_cases(path) == ["fails_assert_eq", "passes", "passes_with_output"],
           f"junit file beside pretty holds {junit_cases(path)}")

    # An old file is replaced whole, and no temporary file stays beside it.
    directory = os.path.join(scratch, "replaced")
    os.mkdir(directory)
    path = os.path.join(directory, "test.xml")
    with open(path, "w", encoding="utf-8") as file:
        file.write("old " * 10000)
    status, _, _ = run(table, ["hook_idle"], XML_OUTPUT_FILE=path)
    expect(status == 0 and junit_cases(path) == [n for n in NAMES if "hook_idle" in n],
           "old junit file not replaced")
    expect(os.listdir(directory) == ["test.xml"], f"left in the directory: {os.listdir(directory)}")

    # A file that cannot be written ends the run with its cause.
    path = os.path.join(scratch, "no-such-directory", "test.xml")
    status, _, stderr = run(table, [], XML_OUTPUT_FILE=path)
    expect(status == 101 and path in stderr and "No such file or directory" in stderr
           and stderr.count("\n") == 1, f"unwritable junit file: status {status}, {stderr!r}")


def check_links_followed(table, scratch):
    """Each file is written where a symbolic link leads, as any program that opens the name for
    writing would, and the link stays. The JUnit file is still replaced whole: its temporary file
    is made beside the link's target, and none stays in either directory."""
    base = os.path.join(scratch, "links")
    links, targets = os.path.join(base, "links"), os.path.join(base, "targets")
    os.makedirs(links)
    os.makedirs(targets)

    def link(name, to):
        path = os.path.join(links, name)
        os.symlink(to, path)
        return path

    with open(os.path.join(targets, "old.xml"), "w", encoding="utf-8") as file:
        file.write("old")
    os.symlink("../targets/chained.xml", os.path.join(links, "hop"))
    with open(os.path.join(targets, "status"), "w", encoding="utf-8"):
        pass
    os.utime(os.path.join(targets, "status"), ns=(1_000_000_000, 1_000_000_000))

    for what, setting, path, target in (
            ("XML_OUTPUT_FILE to an old file", "XML_OUTPUT_FILE",
             link("to-old.xml", os.path.join(targets, "old.xml")), "old.xml"),
            ("XML_OUTPUT_FILE to no file yet", "XML_OUTPUT_FILE",
             link("to-new.xml", "../targets/new.xml"), "new.xml"),
            ("XML_OUTPUT_FILE through two relative links", "XML_OUTPUT_FILE",
             link("to-hop.xml", "hop"), "chained.xml"),
            ("TEST_SHARD_STATUS_FILE to an old file", "TEST_SHARD_STATUS_FILE",
             link("to-status", "../targets/status"), "status"),
            ("TEST_PREMATURE_EXIT_FILE to no file yet", "TEST_PREMATURE_EXIT_FILE",
             link("to-premature", "../targets/premature"), "premature")):
        before = sorted(os.listdir(links))
        status, _, stderr = run(table, [], **{setting: path})
        expect(status == 0, f"{what}: status {status}, stderr {stderr!r}")
        expect(os.path.islink(path), f"{what}: the link was replaced")
        expect(sorted(os.listdir(links)) == before, f"{what}: links now {os.listdir(links)}")
        target_path = os.path.join(targets, target)
        if setting == "XML_OUTPUT_FILE":
            expect(junit_cases(target_path) == NAMES,
                   f"{what}: target holds {junit_cases(target_path)}")
        elif setting == "TEST_SHARD_STATUS_FILE":
            expect(os.stat(target_path).st_mtime_ns > 1_000_000_000, f"{what}: target not touched")
        else:
            expect(not os.path.exists(target_path), f"{what}: the file this run made is left")
        temporaries = [n for n in os.listdir(targets) if n.startswith(".")]
        expect(temporaries == [], f"{what}: left beside the target: {temporaries}")


def check_planted_link(table, scratch):
    """A link that another user put in a shared directory such as /tmp is not followed, as open
    would not follow it for any program: the file it leads to is neither made nor changed. Only
    root can plant a link under another owner here, so the check needs root."""
    if os.geteuid() != 0:
        return
    shared = os.path.join(scratch, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    precious = os.path.join(scratch, "precious")
    with open(precious, "w", encoding="utf-8") as file:
        file.write("precious\n")
    os.utime(precious, ns=(1_000_000_000, 1_000_000_000))
    for setting, to in (("XML_OUTPUT_FILE", precious), ("TEST_SHARD_STATUS_FILE", precious),
                        ("TEST_PREMATURE_EXIT_FILE", os.path.join(scratch, "not-made"))):
        link = os.path.join(shared, setting)
        os.symlink(to, link)
        os.lchown(link, 65534, 65534)
        status, stdout, stderr = run(table, [], **{setting: link})
        expect(status == 101 and stdout == "" and stderr.startswith(f"error: {setting} {link}")
               and "Permission denied" in stderr and stderr.count("\n") == 1,
               f"{setting} naming a planted link: status {status}, stderr {stderr!r}")
        expect(os.path.islink(link), f"{setting} naming a planted link: the link was replaced")
    expect(read_text(precious) == "precious\n"
           and os.stat(precious).st_mtime_ns == 1_000_000_000, "a planted link was followed")
    expect(not os.path.exists(os.path.join(scratch, "not-made")), "a planted link was followed")


def make_unusable_paths(base):
    """Makes, in the new directory `base`, a path of each kind that a runner must refuse; returns
    (what, path, the words of the cause) for each."""
    os.mkdir(base)
    fifo = os.path.join(base, "fifo")
    os.mkfifo(fifo)
    os.mkdir(os.path.join(base, "directory"))
    with open(os.path.join(base, "plain"), "w", encoding="utf-8"):
        pass
    for name, to in (("link-to-fifo", fifo), ("link-to-null", "/dev/null"),
                     ("loop-a", "loop-b"), ("loop-b", "loop-a")):
        os.symlink(to, os.path.join(base, name))
    return (
        ("a FIFO", fifo, "FIFO"),
        ("a link to a FIFO", os.path.join(base, "link-to-fifo"), "FIFO"),
        # Through a link, so that a runner that replaced it would not replace /dev/null itself.
        ("a link to a device", os.path.join(base, "link-to-null"), "character device"),
        ("a directory", os.path.join(base, "directory"), "directory"),
        ("a file in a missing directory", os.path.join(base, "missing", "file"),
         "No such file or directory"),
        ("a file under a plain file", os.path.join(base, "plain", "file"), "Not a directory"),
        ("a loop of links", os.path.join(base, "loop-a"), "Too many levels of symbolic links"),
    )


def tree_state(base):
    """Each name under `base` with its type, inode and link target."""
    state = {}
    for name in sorted(os.listdir(base)):
        path = os.path.join(base, name)
        info = os.lstat(path)
        state[name] = (info.st_mode, info.st_ino,
                       os.readlink(path) if os.path.islink(path) else None)
    return state


def check_unusable_paths(table, scratch):
    """A setting that names something other than a regular file, or a file that cannot be made,
    stops the process at its start, before any test runs, with one line that names the setting,
    the path and the cause, and without waiting on a FIFO. What the path names is left as it was,
    and a premature-exit file that the run made is removed."""
    premature = os.path.join(scratch, "premature-unusable")
    # Each case gets fresh paths: a runner that replaced one must not spoil the next case.
    kinds = len(make_unusable_paths(os.path.join(scratch, "unusable-kinds")))
    number = 0
    for setting in ("XML_OUTPUT_FILE", "TEST_SHARD_STATUS_FILE", "TEST_PREMATURE_EXIT_FILE"):
        for case in range(kinds):
            number += 1
            base = os.path.join(scratch, f"unusable-{number}")
            what, path, cause = make_unusable_paths(base)[case]
            where = f"{setting} naming {what}"
            settings = {setting: path}
            if setting != "TEST_PREMATURE_EXIT_FILE":
                settings["TEST_PREMATURE_EXIT_FILE"] = premature
            before = tree_state(base)
            status, stdout, stderr = run(table, [], timeout=10, **settings)
            expect(status == 101 and stdout == "", f"{where}: status {status}, stdout {stdout!r}")
            expect(stderr.startswith(f"error: {setting}") and stderr.count("\n") == 1
                   and path in stderr and cause in stderr, f"{where}: stderr {stderr!r}")
            expect(tree_state(base) == before, f"{where}: changed to {tree_state(base)}")
            expect(not os.path.exists(premature), f"{where}: premature-exit file left")


def check_own_streams(table, scratch):
    """A JUnit file that is the run's own standard output or error, under whatever name (the
    stream's /dev and /proc names, a link, another hard link), stops the run at its start with one
    line and status 101; the file the stream writes to is neither replaced nor written."""
    base = os.path.join(scratch, "own-streams")
    os.mkdir(base)
    log, errors = os.path.join(base, "log.txt"), os.path.join(base, "errors.txt")
    with open(log, "w", encoding="utf-8"):
        pass
    os.symlink(log, os.path.join(base, "link-to-log"))
    os.link(log, os.path.join(base, "hard-link"))
    cases = (
        ("/dev/stdout", "standard output"),
        ("/proc/self/fd/1", "standard output"),
        (os.path.join(base, "link-to-log"), "standard output"),
        (os.path.join(base, "hard-link"), "standard output"),
        ("/dev/stderr", "standard error"),
        (errors, "standard error"),
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith(PROTOCOL)}
    env["TEST_THREADS"] = "1"
    for path, stream in cases:
        with open(log, "w", encoding="utf-8") as out, open(errors, "w", encoding="utf-8") as err:
            inode = os.stat(log).st_ino, os.stat(errors).st_ino
            status = subprocess.run([table], env={**env, "XML_OUTPUT_FILE": path},
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=60).returncode
        where = f"XML_OUTPUT_FILE={path} with standard output and error in files"
        stderr = read_text(errors) if os.stat(errors).st_ino == inode[1] else "(replaced)"
        expect(status == 101, f"{where}: status {status}")
        expect((os.stat(log).st_ino, os.stat(errors).st_ino) == inode,
               f"{where}: a stream's file was replaced")
        expect(read_text(log) == "", f"{where}: standard output holds {read_text(log)!r}")
        expect(stderr.startswith(f"error: XML_OUTPUT_FILE {path}") and stderr.count("\n") == 1
               and f"this run's {stream}" in stderr, f"{where}: stderr {stderr!r}")


def main():
    table, showcase = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        check_shards(table, scratch)
        check_shuffled_shards(table)
        check_invalid_shards(table, scratch)
        check_filter_and_fail_fast(table, showcase)
        check_premature_exit(table, showcase, scratch)
        check_premature_exit_already_there(table, showcase, scratch)
        check_links_followed(table, scratch)
        check_unusable_paths(table, scratch)
        check_planted_link(table, scratch)
        check_junit_file(table, showcase, scratch)
        check_own_streams(table, scratch)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
