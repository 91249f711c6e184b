"""A scratch directory for a run of the crash showcase as a launcher runs it: the JUnit file, the
premature-exit file, and what the run's processes and tools leave behind."""
import os
import shutil
import tempfile
import xml.etree.ElementTree as ElementTree

from processes import alive


class Scratch:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="crash-check-")
        self.xml = os.path.join(self.dir, "test.xml")
        self.marker = os.path.join(self.dir, "premature-exit")

    def env(self, **settings):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
        env.update(CRASH_DIR=self.dir, XML_OUTPUT_FILE=self.xml,
                   TEST_PREMATURE_EXIT_FILE=self.marker)
        env.update(settings)
        return env

    def cases(self):
        """The JUnit file's test cases: name -> failure message, or None when it passed; empty
        when the file is missing or not whole."""
        try:
            root = ElementTree.parse(self.xml).getroot()
        except (OSError, ElementTree.ParseError):
            return {}
        cases = {}
        for case in root.iter("testcase"):
            failure = case.find("failure")
            cases[case.get("name")] = None if failure is None else failure.get("message", "")
        return cases

    def processes_left(self):
        """Processes whose environment names this scratch directory: the run's own, or its tools'."""
        needle = f"CRASH_DIR={self.dir}".encode()
        left = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or not alive(int(entry)):
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if needle in environ.read().split(b"\0"):
                        left.append(int(entry))
            except OSError:
                pass
        return left

    def tools_left(self):
        try:
            with open(os.path.join(self.dir, "pids")) as pids:
                return [int(line) for line in pids if line.strip() and alive(int(line))]
        except FileNotFoundError:
            return []

    def homes_left(self):
        return [name for name in os.listdir(self.dir) if name.startswith("home.")]

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)
