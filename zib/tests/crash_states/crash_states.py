#!/usr/bin/env python3
"""zib's crash-state test: proves deliver's and hook-check's commits against every disk state a
power cut may leave, the way a database proves its own.

  crash_states.py --zib PATH [--quick] [--seed N] [--only TEXT] [--verbose]

How it works:
  1. Each scenario (the table SCENARIOS below) lays out a home with one registered agent, runs
     zib under `strace -f -yy -xx`, and turns the recorded system calls into a list of
     operations on a model of the file system: file data written (at an offset, an append or
     not), names made, linked, renamed and removed, files truncated, syncs, what hook-check
     printed, and when each zib exited. The home as laid out before the run counts as durable.
  2. At every cut point (before the first operation, between any two, after the last) it builds
     the disk states a power cut may leave under two models:
       strict POSIX: a file's data (and size) survives for sure only once the file was fsync'd or
         fdatasync'd, a directory entry only once its directory was fsync'd (syncfs: all); any
         other operation may or may not have reached the disk, in any combination, and an
         unsynced append may survive as zeros;
       ext4 data=ordered: metadata (names, sizes set by truncation) reaches the disk in program
         order, so the survivors are a prefix of it, at least up to the last change of any file
         or directory that was fsync'd (a journal commit takes everything before it); appended
         data survives only once written back (fsync, fdatasync, sync_file_range), never as
         zeros; overwritten data may or may not.
     A surviving operation that no longer applies (a name in a directory that did not survive)
     is dropped.
  3. On each distinct state it runs the real zib: hook-check, a probe deliver, hook-check again,
     and SQLite's integrity check of the spool, and classifies what it sees:
       (a) acknowledged, then lost: a message whose deliver exited 0 before the cut (or a spool
           row or inbox file laid out before the run), not shown before the cut and not shown
           after it; or the probe, not shown by the second hook-check;
       (b) shown but not a whole sent message: a message shown after the cut that was never sent;
       (c) shown before the cut and shown again: split into cuts inside the window that is
           allowed (after the hook-check's print, up to and including its last sync, the
           durable commit that follows the print) and outside it;
       (d) spool unreadable or a zib run fails: a run that exits non-zero, a spool that zib
           cannot open or read, or one that fails SQLite's integrity check.
     The test fails when any state, under either model, is (a), (b), (c) outside the window, or
     (d).

The strict model is judged on a recording with ZIB_STRICT_SYNC=1 (the path zib takes on a file
system it does not trust to order data before names). The ext4 model is judged on a recording on
a journaled ext4 made in a loop file, where zib takes its one-flush path; without root or loop
devices it is judged on the strict recording instead, and says so.

Bounding the states: the combinations of unsynced operations grow as 2^n (3^n with zeros). At
each cut the test takes every combination while there are at most FULL_CAP (128) of them, and
otherwise a fixed set of extremes (all survive; none survives; names without data; data without
names; appends as zeros; appends of more than 512 bytes as zeros and the rest kept; for ext4,
each metadata prefix with all and with none of the unsynced data) followed by FULL_CAP
combinations drawn by a random generator seeded from --seed, the scenario, the model and the
cut, so every run builds the same states (a race of two zib runs may interleave differently from
run to run, and then so do its states). States that come out identical (same files, same
messages acknowledged and shown before the cut, same window) are run once. --quick takes the
extremes only, on every cut: the states that the faults this test is for leave behind.
"""
import argparse
import hashlib
import itertools
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

SESSION_INPUT = b'{"session_id":"crash-session","hook_event_name":"UserPromptSubmit"}\n'
AGENT = "agent"
OLD = time.time() - 3600  # a crash and a reboot take time: no file is "being written"
FULL_CAP = 128
TRACED = ("execve,openat,open,creat,write,pwrite64,writev,pwritev,lseek,truncate,ftruncate,"
          "fsync,fdatasync,sync_file_range,syncfs,sync,linkat,link,unlinkat,unlink,renameat,"
          "renameat2,rename,mkdir,mkdirat,rmdir")


def body(tag, size=60):
    text = f"{tag}: " + "".join(chr(ord("a") + (i * 7 + len(tag)) % 26) for i in range(size))
    return text[:size]


# ------------------------------------------------------------------------------------------
# Scenarios: what the home holds before the run (durable), and the shell commands that run zib.
# Each deliver has its own sender, so a message is known by its sender.


def spool(rows, wal):
    return {"rows": rows, "wal": wal}


SCENARIOS = [
    {"name": "one deliver of a 9,000-byte message",
     "run": [("deliver", "s1", body("one", 9000))]},
    {"name": "four delivers to one inbox",
     "run": [("deliver", f"s{i}", body(f"four-{i}")) for i in range(1, 5)]},
    {"name": "a deliver racing a hook-check",
     "inbox": [("early", body("early"))],
     "run": [("race", ("deliver", "s1", body("race")), ("hook-check",))]},
    {"name": "a deliver while the perch lock is held",
     "run": [("locked", ("deliver", "s1", body("locked"))), ("hook-check",)]},
    {"name": "three delivers, then a hook-check",
     "run": [("deliver", f"s{i}", body(f"three-{i}")) for i in range(1, 4)] + [("hook-check",)]},
    {"name": "hook-check: 3 spool rows (rollback journal), 1 inbox file",
     "spool": spool([(f"r{i}", body(f"row-{i}")) for i in range(1, 4)], wal=False),
     "inbox": [("file", body("file"))],
     "run": [("hook-check",)]},
    {"name": "hook-check: 3 spool rows (WAL), 1 inbox file",
     "spool": spool([(f"r{i}", body(f"row-{i}")) for i in range(1, 4)], wal=True),
     "inbox": [("file", body("file"))],
     "run": [("hook-check",)]},
]


def lay_out(home, scenario):
    perch = os.path.join(home, ".qel", "zibery", AGENT)
    os.makedirs(os.path.join(perch, "inbox"))
    with open(os.path.join(perch, "info.json"), "w") as out:
        json.dump({"zib_id": AGENT, "session_id": "crash-session", "pid": 1}, out)
    for number, (sender, text) in enumerate(scenario.get("inbox", []), 1):
        name = f"{1700000000000000000 + number}-1.msg"
        with open(os.path.join(perch, "inbox", name), "w") as out:
            out.write(f"__REPLY_TO__:{sender}\n{text}")
    if "spool" in scenario:
        open(os.path.join(perch, ".has-messages"), "w").close()
        db = sqlite3.connect(os.path.join(perch, "spool.db"))
        if scenario["spool"]["wal"]:
            db.execute("PRAGMA journal_mode = WAL")
        db.execute("""CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,
            from_id TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL,
            ttl_seconds INTEGER NOT NULL DEFAULT 0, delivered INTEGER NOT NULL DEFAULT 0)""")
        for sender, text in scenario["spool"]["rows"]:
            db.execute("INSERT INTO messages (from_id, body, created_at) VALUES (?, ?, 0)",
                       (sender, text))
        db.commit()
        db.close()
    os.sync()


def sent_steps(scenario):
    """Every zib command of a scenario's run, races and held locks opened up."""
    for step in scenario["run"]:
        yield from (step[1:] if step[0] in ("race", "locked") else [step])


def sent_messages(scenario):
    sent = {}
    for sender, text in scenario.get("inbox", []):
        sent[sender] = text
    for sender, text in scenario.get("spool", {}).get("rows", []):
        sent[sender] = text
    for command in sent_steps(scenario):
        if command[0] == "deliver":
            sent[command[1]] = command[2]
    return sent


def script_for(scenario, zib, work):
    """The shell script that runs a scenario's steps; bodies come from files."""
    lines = ["set -u"]
    perch = f"{work}/home/.qel/zibery/{AGENT}"

    def command(step, index):
        if step[0] == "deliver":
            path = f"{work}/body-{step[1]}"
            with open(path, "w") as out:
                out.write(step[2])
            return f'"{zib}" deliver {AGENT} {step[1]} <"{path}"'
        return f'"{zib}" hook-check <"{work}/session.json" >"{work}/out-{index}"'

    for index, step in enumerate(scenario["run"]):
        if step[0] == "race":
            lines.append(f"{command(step[1], f'{index}a')} & {command(step[2], f'{index}b')}; wait")
        elif step[0] == "locked":
            # The lock is held meanwhile as a hook-check holds it, and let go while deliver
            # waits for it.
            lines.append(f'flock -x "{perch}" sleep 0.3 & sleep 0.1; {command(step[1], index)}; wait')
        else:
            lines.append(command(step, index))
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------------------------------------
# The file-system model: inodes, directories as name -> inode maps.


class FS:
    def __init__(self):
        self.inodes = {}  # ino -> dict(kind="d", entries={}) or dict(kind="f", data=bytearray())
        self.next_ino = 0
        self.root = self.new("d")

    def new(self, kind):
        self.next_ino += 1
        ino = self.next_ino
        self.inodes[ino] = {"kind": kind, "entries": {}} if kind == "d" else {
            "kind": kind, "data": bytearray()}
        return ino

    def copy(self):
        other = FS.__new__(FS)
        other.inodes = {ino: ({"kind": "d", "entries": dict(node["entries"])}
                              if node["kind"] == "d" else {"kind": "f", "data": node["data"]})
                        for ino, node in self.inodes.items()}
        other.root = self.root
        other.next_ino = self.next_ino
        return other

    def lookup(self, parts):
        ino = self.root
        for part in parts:
            node = self.inodes.get(ino)
            if node is None or node["kind"] != "d" or part not in node["entries"]:
                return None
            ino = node["entries"][part]
        return ino

    def walk(self):
        """(relative path, ino) of every entry, parents first."""
        out = []

        def visit(ino, prefix):
            for name in sorted(self.inodes[ino]["entries"]):
                child = self.inodes[ino]["entries"][name]
                out.append((prefix + name, child))
                if self.inodes[child]["kind"] == "d":
                    visit(child, prefix + name + "/")
        visit(self.root, "")
        return out

    def apply(self, op):
        """Applies one operation; one that no longer applies is dropped."""
        kind = op[0]
        if kind in ("creat", "mkdir", "link"):
            _, parent, name, ino = op
            directory = self.inodes.get(parent)
            if directory is None or directory["kind"] != "d" or name in directory["entries"]:
                return
            if ino not in self.inodes:
                self.inodes[ino] = ({"kind": "d", "entries": {}} if kind == "mkdir"
                                    else {"kind": "f", "data": bytearray()})
            directory["entries"][name] = ino
        elif kind in ("unlink", "rmdir"):
            _, parent, name = op
            directory = self.inodes.get(parent)
            if directory is not None and directory["kind"] == "d":
                directory["entries"].pop(name, None)
        elif kind == "rename":
            _, src, sname, dst, dname = op[:5]
            source, target = self.inodes.get(src), self.inodes.get(dst)
            if source is None or target is None or sname not in source["entries"]:
                return
            if len(op) > 5 and op[5] and dname in target["entries"]:
                return
            target["entries"][dname] = source["entries"].pop(sname)
        elif kind == "write":
            _, ino, offset, data, _append = op[:5]
            node = self.inodes.setdefault(ino, {"kind": "f", "data": bytearray()})
            buffer = bytearray(node["data"])
            if len(buffer) < offset:
                buffer.extend(b"\0" * (offset - len(buffer)))
            buffer[offset:offset + len(data)] = data
            node["data"] = buffer
        elif kind == "trunc":
            _, ino, size = op
            node = self.inodes.setdefault(ino, {"kind": "f", "data": bytearray()})
            buffer = bytearray(node["data"][:size])
            buffer.extend(b"\0" * (size - len(buffer)))
            node["data"] = buffer

    def materialize(self, top):
        first = {}
        for path, ino in self.walk():
            full = os.path.join(top, path)
            node = self.inodes[ino]
            if node["kind"] == "d":
                os.mkdir(full, 0o700)
            elif ino in first:
                os.link(first[ino], full)
            else:
                with open(full, "wb") as out:
                    out.write(node["data"])
                first[ino] = full
        for path, _ in reversed(self.walk()):
            os.utime(os.path.join(top, path), (OLD, OLD), follow_symlinks=False)

    def digest(self):
        hasher = hashlib.sha1()
        ids = {}
        for path, ino in self.walk():
            node = self.inodes[ino]
            ident = ids.setdefault(ino, len(ids))
            hasher.update(path.encode() + b"\0" + str(ident).encode() + b"\0")
            if node["kind"] == "f":
                hasher.update(hashlib.sha1(bytes(node["data"])).digest())
        return hasher.hexdigest()


def snapshot(home):
    fs = FS()
    inos = {}

    def add(path, parent):
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            info = os.lstat(full)
            key = (info.st_dev, info.st_ino)
            if key in inos:
                fs.inodes[parent]["entries"][name] = inos[key]
                continue
            if os.path.isdir(full):
                ino = fs.new("d")
                fs.inodes[parent]["entries"][name] = ino
                add(full, ino)
            else:
                ino = fs.new("f")
                with open(full, "rb") as data:
                    fs.inodes[ino]["data"] = bytearray(data.read())
                fs.inodes[parent]["entries"][name] = ino
            inos[key] = ino
    add(home, fs.root)
    return fs


# ------------------------------------------------------------------------------------------
# Reading the strace log into operations.

HEX = re.compile(r"\\x([0-9a-f]{2})")


def unhex(text):
    return bytes(int(h, 16) for h in HEX.findall(text))


def split_args(text):
    args, depth, current = [], 0, ""
    for char in text:
        if char in "[{(":
            depth += 1
        elif char in "]})":
            depth -= 1
        if char == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        args.append(current.strip())
    return args


ANNOTATED = re.compile(r'^(-?\d+|AT_FDCWD)<((?:\\x[0-9a-f]{2})*)>(\(deleted\))?')


def annotation(arg):
    """(fd number or None, path, deleted) of an argument or return value like 3<...>."""
    match = ANNOTATED.match(arg)
    if not match:
        return None
    number = None if match.group(1) == "AT_FDCWD" else int(match.group(1))
    return number, unhex(match.group(2)).decode("utf-8", "replace"), bool(match.group(3))


def string_arg(arg):
    return unhex(arg) if arg.startswith('"') else None


LINE = re.compile(r"^(\d+)\s+(.*)$")


class Recording:
    """The operations of one scenario's run, in the order strace saw them complete."""

    def __init__(self, home, fs):
        self.home = os.path.realpath(home)
        self.view = fs.copy()  # the file system as the programs saw it
        self.ops = []
        self.fds = {}  # (pid, fd) -> ino
        self.positions = {}  # (pid, fd) -> offset
        self.append_mode = set()
        self.argv = {}  # pid -> argv
        self.touches = {}  # ino -> indexes of metadata operations that changed it or its entries

    def parts(self, path):
        if path != self.home and not path.startswith(self.home + "/"):
            return None
        return [p for p in path[len(self.home):].split("/") if p]

    def resolve_path(self, path):
        parts = self.parts(path)
        return None if parts is None else self.view.lookup(parts)

    def parent_and_name(self, base, name):
        path = name if name.startswith("/") else os.path.join(base, name)
        parts = self.parts(os.path.normpath(path))
        if not parts:
            return None, None
        return self.view.lookup(parts[:-1]), parts[-1]

    def fd_ino(self, pid, arg):
        info = annotation(arg)
        if info is None:
            return None
        number, path, _ = info
        if number is not None and (pid, number) in self.fds:
            return self.fds[(pid, number)]
        return self.resolve_path(path)

    def base(self, pid, arg):
        info = annotation(arg)
        return info[1] if info else "/"

    def emit(self, op, touched=()):
        self.view.apply(op)
        self.ops.append(op)
        for ino in touched:
            self.touches.setdefault(ino, []).append(len(self.ops) - 1)

    def feed(self, pid, call, args, result):
        ok = not result.startswith("-1")
        if call == "execve" and ok:
            self.argv[pid] = [unhex(a).decode() for a in re.findall(r'"([^"]*)"', args[1])]
            return
        if not ok:
            return
        if call in ("openat", "open", "creat"):
            flags = args[2] if call == "openat" else (args[1] if call == "open" else "O_CREAT|O_TRUNC")
            ret = annotation(result)
            if ret is None:
                return
            fd, path, deleted = ret
            self.positions[(pid, fd)] = 0
            self.append_mode.discard((pid, fd))
            if "O_APPEND" in flags:
                self.append_mode.add((pid, fd))
            if "O_TMPFILE" in flags:
                ino = self.view.new("f")
                self.fds[(pid, fd)] = ino
                self.emit(("tmpfile", ino), (ino,))
                return
            parts = self.parts(path)
            if parts is None:
                self.fds.pop((pid, fd), None)
                return
            ino = self.view.lookup(parts)
            if ino is None and "O_CREAT" in flags:
                parent = self.view.lookup(parts[:-1])
                ino = self.view.new("f")
                self.emit(("creat", parent, parts[-1], ino), (parent, ino))
            elif ino is not None and "O_TRUNC" in flags and self.view.inodes[ino]["kind"] == "f" \
                    and self.view.inodes[ino]["data"]:
                self.emit(("trunc", ino, 0), (ino,))
            self.fds[(pid, fd)] = ino
        elif call in ("write", "pwrite64", "writev", "pwritev"):
            info = annotation(args[0])
            if info is None:
                return
            count = int(result.split()[0])
            if call in ("writev", "pwritev"):
                data = b"".join(unhex(part) for part in re.findall(r'iov_base="([^"]*)"', args[1]))
            else:
                data = string_arg(args[1]) or b""
            data = data[:count]
            ino = self.fd_ino(pid, args[0])
            if ino is None:
                if info[0] == 1:
                    self.emit(("print", pid, data))
                return
            key = (pid, info[0])
            if call in ("pwrite64", "pwritev"):
                offset = int(args[-1])
            elif key in self.append_mode:
                offset = len(self.view.inodes[ino]["data"])
            else:
                offset = self.positions.get(key, 0)
                self.positions[key] = offset + len(data)
            size = len(self.view.inodes[ino]["data"])
            self.emit(("write", ino, offset, data, offset + len(data) > size))
        elif call == "lseek":
            info = annotation(args[0])
            if info:
                self.positions[(pid, info[0])] = int(result.split()[0])
        elif call in ("ftruncate", "truncate"):
            ino = self.fd_ino(pid, args[0]) if call == "ftruncate" else \
                self.resolve_path(string_arg(args[0]).decode())
            if ino is not None:
                self.emit(("trunc", ino, int(args[1])), (ino,))
        elif call in ("fsync", "fdatasync", "sync_file_range", "syncfs", "sync"):
            if call == "sync":
                self.emit(("syncfs",))
                return
            ino = self.fd_ino(pid, args[0])
            if call == "syncfs":
                self.emit(("syncfs",))
            elif ino is not None:
                if call == "sync_file_range" and "WAIT_AFTER" not in args[-1]:
                    return
                kind = {"fsync": "fsync", "fdatasync": "fdatasync"}.get(call, "writeback")
                self.emit(("sync", ino, kind, pid))
        elif call in ("linkat", "link"):
            if call == "link":
                old, newbase, new, flags = string_arg(args[0]).decode(), "/", string_arg(args[1]).decode(), ""
                source = self.resolve_path(old)
            else:
                old, new, flags = string_arg(args[1]).decode(), string_arg(args[3]).decode(), args[4]
                newbase = self.base(pid, args[2])
                if old.startswith("/proc/self/fd/"):
                    source = self.fds.get((pid, int(old.rsplit("/", 1)[1])))
                elif "AT_EMPTY_PATH" in flags:
                    source = self.fd_ino(pid, args[0])
                else:
                    parent, name = self.parent_and_name(self.base(pid, args[0]), old)
                    source = None if parent is None else self.view.inodes[parent]["entries"].get(name)
            parent, name = self.parent_and_name(newbase, new)
            if source is not None and parent is not None:
                self.emit(("link", parent, name, source), (parent, source))
        elif call in ("unlinkat", "unlink", "rmdir"):
            if call == "unlinkat":
                base, name, flags = self.base(pid, args[0]), string_arg(args[1]).decode(), args[2]
            else:
                base, name, flags = "/", string_arg(args[0]).decode(), ""
            parent, name = self.parent_and_name(base, name)
            if parent is None:
                return
            ino = self.view.inodes[parent]["entries"].get(name)
            kind = "rmdir" if call == "rmdir" or "AT_REMOVEDIR" in flags else "unlink"
            self.emit((kind, parent, name), (parent,) + ((ino,) if ino is not None else ()))
        elif call in ("renameat2", "renameat", "rename"):
            if call == "rename":
                sbase, sname, dbase, dname, flags = "/", string_arg(args[0]).decode(), "/", string_arg(args[1]).decode(), ""
            else:
                sbase, sname = self.base(pid, args[0]), string_arg(args[1]).decode()
                dbase, dname = self.base(pid, args[2]), string_arg(args[3]).decode()
                flags = args[4] if len(args) > 4 else ""
            src, sname = self.parent_and_name(sbase, sname)
            dst, dname = self.parent_and_name(dbase, dname)
            if src is not None and dst is not None:
                self.emit(("rename", src, sname, dst, dname, "RENAME_NOREPLACE" in flags), (src, dst))
        elif call in ("mkdir", "mkdirat"):
            if call == "mkdir":
                base, name = "/", string_arg(args[0]).decode()
            else:
                base, name = self.base(pid, args[0]), string_arg(args[1]).decode()
            parent, name = self.parent_and_name(base, name)
            if parent is not None:
                ino = self.view.new("d")
                self.emit(("mkdir", parent, name, ino), (parent, ino))

    def exited(self, pid, status):
        self.ops.append(("exit", pid, status, self.argv.get(pid, [])))


def read_log(path, recording):
    pending = {}
    with open(path, encoding="ascii", errors="replace") as log:
        for raw in log:
            match = LINE.match(raw.rstrip("\n"))
            if not match:
                continue
            pid, text = int(match.group(1)), match.group(2)
            exited = re.match(r"\+\+\+ exited with (\d+) \+\+\+", text)
            if exited:
                recording.exited(pid, int(exited.group(1)))
                continue
            if text.startswith("+++ killed"):
                recording.exited(pid, -1)
            if text.startswith("+++") or text.startswith("---"):
                continue
            if text.endswith("<unfinished ...>"):
                pending[pid] = text[: -len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"<\.\.\. (\w+) resumed>(.*)$", text)
            if resumed:
                text = pending.pop(pid, "") + resumed.group(2)
            call = re.match(r"^(\w+)\((.*)$", text)
            if not call or " = " not in text:
                continue
            inner, result = call.group(2).rsplit(" = ", 1)
            inner = inner.rstrip()
            if inner.endswith(")"):
                inner = inner[:-1]
            recording.feed(pid, call.group(1), split_args(inner), result.strip())


# ------------------------------------------------------------------------------------------
# Messages in hook-check's output.

MESSAGE = re.compile(r'<message(?: from="([^"]*)")?>(.*?)</message>\n', re.S)


def unescape(text):
    return text.replace("&quot;", '"').replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


def shown(output):
    messages = []
    for line in output.decode("utf-8", "replace").splitlines():
        if not line.strip():
            continue
        try:
            context = json.loads(line)["hookSpecificOutput"]["additionalContext"]
        except (ValueError, KeyError, TypeError):
            messages.append(("<unparsable output>", line))
            continue
        for sender, text in MESSAGE.findall(context):
            messages.append((unescape(sender or ""), unescape(text)))
    return messages


# ------------------------------------------------------------------------------------------
# Crash states.

DATA = ("write",)
META = ("creat", "mkdir", "link", "unlink", "rmdir", "rename", "trunc")


def cut_context(ops, cut, initial):
    """What was acknowledged and shown before a cut, and whether it falls in an allowed window."""
    acked = set(initial)
    before = []
    windows = []
    prints = {}
    for index, op in enumerate(ops[:cut]):
        if op[0] == "exit" and op[2] == 0 and len(op[3]) >= 4 and op[3][1] == "deliver":
            acked.add(op[3][3])
        if op[0] == "print":
            messages = shown(op[2])
            before += [m[0] for m in messages]
            prints.setdefault(op[1], []).append((index, [m[0] for m in messages]))
    # A hook-check's window runs from its print to its last sync, the commit that follows it.
    for pid, printed in prints.items():
        syncs = [i for i, op in enumerate(ops) if i > printed[0][0] and
                 (op[0] == "syncfs" or (op[0] == "sync" and op[3] == pid))]
        last = max(syncs) if syncs else None
        if last is not None and last >= cut:
            for _, senders in printed:
                windows += senders
    return frozenset(acked), tuple(sorted(before)), frozenset(windows)


def strict_choices(ops, cut):
    forced, optional = [], []
    for index, op in enumerate(ops[:cut]):
        if op[0] not in DATA + META:
            continue
        later = ops[index + 1:cut]
        if op[0] == "write" or op[0] == "trunc":
            ino = op[1]
            synced = any(o[0] == "syncfs" or (o[0] == "sync" and o[1] == ino and o[2] != "writeback")
                         for o in later)
        else:
            dirs = {op[1]} if op[0] != "rename" else {op[1], op[3]}
            synced = any(o[0] == "syncfs" for o in later) or dirs <= {
                o[1] for o in later if o[0] == "sync" and o[2] != "writeback"}
        (forced if synced else optional).append(index)
    return forced, optional


def strict_states(ops, cut, quick, rng):
    forced, optional = strict_choices(ops, cut)
    kinds = {i: (("in", "out", "zeros") if ops[i][0] == "write" and ops[i][4] else ("in", "out"))
             for i in optional}
    extremes = [
        {i: "in" for i in optional},
        {i: "out" for i in optional},
        {i: ("out" if ops[i][0] in DATA else "in") for i in optional},
        {i: ("in" if ops[i][0] in DATA else "out") for i in optional},
        {i: ("zeros" if "zeros" in kinds[i] else "in") for i in optional},
        # Large appends lost to zeros, small ones kept: a page of a journal gone while the
        # header and the record's page number and checksum around it survived.
        {i: ("zeros" if "zeros" in kinds[i] and len(ops[i][3]) > 512 else "in") for i in optional},
    ]
    combos = 1
    for i in optional:
        combos *= len(kinds[i])
    if quick:
        picks = extremes
    elif combos <= FULL_CAP:
        picks = [dict(zip(optional, c)) for c in itertools.product(*(kinds[i] for i in optional))]
    else:
        picks = extremes + [{i: rng.choice(kinds[i]) for i in optional} for _ in range(FULL_CAP)]
    for pick in picks:
        chosen = []
        for index in sorted(forced + optional):
            how = pick.get(index, "in")
            if how == "out":
                continue
            op = ops[index]
            if how == "zeros":
                op = op[:3] + (b"\0" * len(op[3]),) + op[4:]
            chosen.append(op)
        yield chosen


def ext4_states(ops, cut, quick, rng, touches):
    meta = [i for i, op in enumerate(ops[:cut]) if op[0] in META or op[0] == "tmpfile"]
    floor = 0  # metadata operations that a journal commit has made durable
    for index, op in enumerate(ops[:cut]):
        if op[0] == "syncfs":
            floor = max(floor, sum(1 for i in meta if i < index))
        elif op[0] == "sync" and op[2] != "writeback":
            changed = [i for i in touches.get(op[1], []) if i < index]
            if changed:
                floor = max(floor, sum(1 for i in meta if i <= max(changed)))
    data_forced, data_optional = [], []
    for index, op in enumerate(ops[:cut]):
        if op[0] != "write":
            continue
        synced = any(o[0] == "syncfs" or (o[0] == "sync" and o[1] == op[1])
                     for o in ops[index + 1:cut])
        (data_forced if synced else data_optional).append(index)
    prefixes = list(range(floor, len(meta) + 1))
    extremes = []
    for prefix in prefixes:
        extremes.append((prefix, {i: True for i in data_optional}))
        extremes.append((prefix, {i: False for i in data_optional}))
    combos = len(prefixes) * 2 ** len(data_optional)
    if quick:
        picks = extremes
    elif combos <= FULL_CAP:
        picks = [(p, dict(zip(data_optional, c))) for p in prefixes
                 for c in itertools.product((True, False), repeat=len(data_optional))]
    else:
        picks = extremes + [(rng.choice(prefixes), {i: rng.random() < 0.5 for i in data_optional})
                            for _ in range(FULL_CAP)]
    for prefix, data in picks:
        kept_meta = set(meta[:prefix])
        chosen = [ops[i] for i in range(cut) if i in kept_meta or i in data_forced or data.get(i)]
        yield chosen


# ------------------------------------------------------------------------------------------
# Running zib on a state.


def run_zib(zib, home, args, stdin):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "QEL_HOME": os.path.join(home, ".qel"), "LC_ALL": "C"}
    result = subprocess.run([zib] + args, input=stdin, capture_output=True, env=env, timeout=60)
    return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")


def judge(zib, fs, top, context, sent):
    acked, before, window = context
    if os.path.exists(top):
        shutil.rmtree(top)
    os.mkdir(top)
    fs.materialize(top)
    problems = {}
    runs = []
    code, out1, err1 = run_zib(zib, top, ["hook-check"], SESSION_INPUT)
    runs.append(("hook-check", code, err1))
    probe = body("probe")
    code, _, err = run_zib(zib, top, ["deliver", AGENT, "probe"], probe.encode())
    runs.append(("probe deliver", code, err))
    code, out2, err2 = run_zib(zib, top, ["hook-check"], SESSION_INPUT)
    runs.append(("hook-check again", code, err2))
    for what, code, err in runs:
        if code != 0:
            problems.setdefault("d", f"{what} exited {code}: {err.strip()}")
        elif "spool" in err and ("cannot open" in err or "cannot read" in err):
            problems.setdefault("d", f"{what}: {err.strip()}")
    spool = os.path.join(top, ".qel", "zibery", AGENT, "spool.db")
    if os.path.exists(spool):
        try:
            db = sqlite3.connect(spool)
            verdict = db.execute("PRAGMA integrity_check").fetchone()[0]
            db.close()
            if verdict != "ok":
                problems.setdefault("d", f"integrity check: {verdict}")
        except sqlite3.Error as error:
            problems.setdefault("d", f"integrity check: {error}")
    after = shown(out1) + shown(out2)
    senders_after = [m[0] for m in after]
    for sender, text in after:
        if sent.get(sender) != text and not (sender == "probe" and text == probe):
            problems.setdefault("b", f"shown {sender!r}: {text[:40]!r}...")
    for sender in sorted(acked):
        if sender not in before and sender not in senders_after:
            problems.setdefault("a", f"{sender} acknowledged, then lost")
    if ("probe", probe) not in shown(out2):
        problems.setdefault("a", "the probe, delivered after the cut, was not shown")
    again = [s for s in set(before) if s in senders_after] + \
        [s for s in set(senders_after) if senders_after.count(s) > 1]
    if again:
        if all(s in window for s in again):
            problems["c_in"] = f"{again} shown again (cut inside the window)"
        else:
            problems["c_out"] = f"{again} shown again (cut outside the window)"
    return problems


# ------------------------------------------------------------------------------------------


def record(zib, scenario, where, strict):
    work = tempfile.mkdtemp(prefix="zib-crash-", dir=where)
    home = os.path.join(work, "home")
    os.mkdir(home)
    lay_out(home, scenario)
    fs = snapshot(home)
    with open(os.path.join(work, "session.json"), "wb") as out:
        out.write(SESSION_INPUT)
    script = script_for(scenario, zib, work)
    env = dict(os.environ, HOME=home, QEL_HOME=os.path.join(home, ".qel"))
    env.pop("ZIB_SESSION_ID", None)
    if strict:
        env["ZIB_STRICT_SYNC"] = "1"
    else:
        env.pop("ZIB_STRICT_SYNC", None)
    # A leak check at exit cannot run under a tracer (a sanitizer build of zib would fail for it).
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    log = os.path.join(work, "strace.log")
    subprocess.run(["strace", "-f", "-q", "-yy", "-xx", "-s", "2000000", "-o", log,
                    "-e", "trace=" + TRACED, "sh", "-c", script], env=env, check=True)
    recording = Recording(home, fs)
    read_log(log, recording)
    shutil.rmtree(work)
    failures = [op for op in recording.ops if op[0] == "exit" and op[2] != 0 and
                op[3][:1] == [zib]]
    if failures:
        raise SystemExit(f"crash_states: a zib run of the recording failed: {failures}")
    initial = [s for s, _ in scenario.get("inbox", [])] + \
        [s for s, _ in scenario.get("spool", {}).get("rows", [])]
    return fs, recording, initial


def explore(zib, scenario, fs, recording, initial, model, quick, seed, scratch, verbose):
    ops = recording.ops
    sent = sent_messages(scenario)
    seen = {}
    for cut in range(len(ops) + 1):
        context = cut_context(ops, cut, initial)
        rng = random.Random(f"{seed}/{scenario['name']}/{model}/{cut}")
        states = strict_states(ops, cut, quick, rng) if model == "strict" else \
            ext4_states(ops, cut, quick, rng, recording.touches)
        for chosen in states:
            state = fs.copy()
            for op in chosen:
                state.apply(op)
            key = (state.digest(), context)
            if key in seen:
                continue
            seen[key] = judge(zib, state, os.path.join(scratch, "state"), context, sent)
            if verbose and seen[key]:
                print(f"    cut {cut}/{len(ops)}: {seen[key]}")
    return list(seen.values())


COLUMNS = [("a", "(a) acknowledged, then lost"), ("b", "(b) shown but not a whole sent message"),
           ("c_in", "(c) shown again, cut in the window"), ("c_out", "(c) shown again, cut outside it"),
           ("d", "(d) spool unreadable or a zib run fails")]


def journaled_ext4(scratch):
    """Mounts a journaled ext4 in a loop file; returns (mount point, cleanup) or (None, reason)."""
    if os.geteuid() != 0 or not shutil.which("mkfs.ext4"):
        return None, "needs root and mkfs.ext4"
    image, mount = os.path.join(scratch, "ext4.img"), os.path.join(scratch, "ext4")
    os.mkdir(mount)
    try:
        with open(image, "wb") as out:
            out.truncate(64 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "has_journal", image], check=True,
                       capture_output=True)
        subprocess.run(["mount", "-o", "loop,data=ordered", image, mount], check=True,
                       capture_output=True)
    except (OSError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", b"") or b""
        return None, f"cannot mount a loop ext4: {error} {detail.decode(errors='replace').strip()}"
    return mount, lambda: subprocess.run(["umount", mount], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--zib", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--seed", default="37")
    parser.add_argument("--only", help="run only the scenarios whose name holds this text")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    zib = os.path.realpath(args.zib)
    # Without strace, or where tracing is not allowed (a container without ptrace), there is
    # nothing to record: the test says so and is counted as skipped.
    if not shutil.which("strace"):
        print("crash_states: skipped: strace is missing (scripts/install-deps installs it)")
        return 77
    probe = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True)
    if probe.returncode != 0:
        print("crash_states: skipped: strace cannot trace here: " +
              probe.stderr.decode(errors="replace").strip())
        return 77
    scratch = tempfile.mkdtemp(prefix="zib-crash-states-")
    # States are built and run on a memory file system where there is one: zib's own syncs
    # there cost nothing, and what is judged is the state, not the disk under it.
    states_dir = "/dev/shm" if os.access("/dev/shm", os.W_OK) else scratch
    states_scratch = tempfile.mkdtemp(prefix="zib-crash-run-", dir=states_dir)
    mount, cleanup = journaled_ext4(scratch)
    note = ""
    if mount is None:
        note, cleanup = cleanup, None
    failed = False
    totals = {}
    paths = set()  # the paths deliver took on the journaled ext4
    try:
        print(f"zib: {zib}")
        print(f"form: {'quick (extreme combinations at every cut)' if args.quick else 'exhaustive'}")
        if note:
            print(f"the ext4 model is judged on the strict recording: {note}")
        for scenario in SCENARIOS:
            if args.only and args.only not in scenario["name"]:
                continue
            recordings = {"strict": record(zib, scenario, scratch, strict=True)}
            recordings["ext4"] = record(zib, scenario, mount, strict=False) if mount \
                else recordings["strict"]
            if mount and any(command[0] == "deliver" for command in sent_steps(scenario)):
                one_flush = any(op[0] == "sync" and op[2] == "writeback"
                                for op in recordings["ext4"][1].ops)
                paths.add("one-flush" if one_flush else "strict")
            for model in ("strict", "ext4"):
                fs, recording, initial = recordings[model]
                if args.verbose:
                    print(f"  {scenario['name']}, {model}: {len(recording.ops)} operations")
                results = explore(zib, scenario, fs, recording, initial, model, args.quick,
                                  args.seed, states_scratch, args.verbose)
                row = totals.setdefault(model, {key: 0 for key, _ in COLUMNS} | {"states": 0})
                row["states"] += len(results)
                counts = {key: sum(1 for r in results if key in r) for key, _ in COLUMNS}
                for key in counts:
                    row[key] += counts[key]
                print(f"{scenario['name']:<62} {model:<6} states {len(results):>5}  " +
                      "  ".join(f"{key} {counts[key]}" for key, _ in COLUMNS))
                for result in results:
                    for key in ("a", "b", "c_out", "d"):
                        if key in result and args.verbose:
                            print(f"      {key}: {result[key]}")
    finally:
        if cleanup:
            cleanup()
        shutil.rmtree(states_scratch, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
    print()
    if paths:
        print(f"on the journaled ext4, deliver took the {' and the '.join(sorted(paths))} path")
    names = {"strict": "strict POSIX", "ext4": "ext4 data=ordered"}
    print("| | states | " + " | ".join(title for _, title in COLUMNS) + " |")
    print("|---|---|" + "---|" * len(COLUMNS))
    for model, row in totals.items():
        print(f"| {names[model]} | {row['states']:,} | " +
              " | ".join(f"{row[key]:,}" for key, _ in COLUMNS) + " |")
    print()
    for key, title in COLUMNS:
        if key == "c_in":
            continue
        bad = sum(row[key] for row in totals.values())
        if bad:
            failed = True
        print(f"{title[4:]}: {'FAIL' if bad else 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
