# Debian's python3-uno serves the system Python: run with /usr/bin/python3.
"""The demo's headless sample sheet: what was written into it is stored, and
the LibreOffice that run.sh started for it ends, also after Ctrl-C."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import uno

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "scripts", "demo", "class-sheet.fods")
STORE_AND_CLOSE = os.path.join(ROOT, "scripts", "demo", "store_and_close.py")
WITH_SAMPLE = os.path.join(ROOT, "scripts", "demo", "with_sample.sh")

STANDIN = os.path.join(ROOT, "tests", "scripts", "demo_standin.py")


def connect(pipe, deadline):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def open_document(ctx, url, deadline):
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    while True:
        components = desktop.Components.createEnumeration()
        while components.hasMoreElements():
            candidate = components.nextElement()
            if getattr(candidate, "URL", "") == url:
                return candidate
        if time.monotonic() > deadline:
            raise TimeoutError(f"{url} never opened")
        time.sleep(0.2)


class DemoSheetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorvel-demo-")
        self.sheet = os.path.join(self.dir, "class-sheet.fods")
        shutil.copy(SAMPLE, self.sheet)
        self.pipe = f"quorvel_demo_test_{os.getpid()}"
        env = dict(os.environ, HOME=self.dir)
        env.pop("DISPLAY", None)
        self.office = subprocess.Popen(
            ["soffice", "--headless", "--norestore", f"--accept=pipe,name={self.pipe};urp;", self.sheet],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.office.poll() is None:
            self.office.kill()
            self.office.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_written_values_are_stored_and_the_office_ends(self):
        ctx = connect(self.pipe, time.monotonic() + 60)
        doc = open_document(ctx, uno.systemPathToFileUrl(self.sheet), time.monotonic() + 60)
        doc.Sheets.getByIndex(0).getCellRangeByName("B2").setValue(95)

        result = subprocess.run(["/usr/bin/python3", STORE_AND_CLOSE, self.pipe, self.sheet], timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.office.wait(timeout=30), 0)
        with open(self.sheet, encoding="utf-8") as f:
            self.assertIn('office:value="95"', f.read())

    def test_a_sheet_that_is_not_open_is_reported(self):
        connect(self.pipe, time.monotonic() + 60)
        other = os.path.join(self.dir, "other.fods")
        result = subprocess.run(["/usr/bin/python3", STORE_AND_CLOSE, self.pipe, other], timeout=60)
        self.assertEqual(result.returncode, 1)


def office_processes(pipe):
    """The processes of the LibreOffice that accepts on this pipe."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f"name={pipe};".encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class CtrlCTest(unittest.TestCase):
    """with_sample.sh as run.sh starts it, ended by Ctrl-C in its terminal."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quorvel-demo-")
        self.sheet = os.path.join(self.dir, "data", "class-sheet.fods")
        self.lock = os.path.join(self.dir, "data", ".~lock.class-sheet.fods#")
        os.makedirs(os.path.dirname(self.sheet))
        shutil.copy(SAMPLE, self.sheet)
        # Left by a LibreOffice that crashed in an earlier lesson.
        with open(self.lock, "w") as f:
            f.write("teacher,host,host,01.01.2026 08:00,file:///tmp/gone;\n")
        env = dict(os.environ, HOME=self.dir)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        # A session of its own: its process group is what a terminal's Ctrl-C reaches.
        self.script = subprocess.Popen(
            ["bash", WITH_SAMPLE, self.sheet, "/usr/bin/python3", STANDIN, self.sheet],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.pipe = f"quorvel_demo_{self.script.pid}"

    def tearDown(self):
        if self.script.poll() is None:
            os.killpg(self.script.pid, signal.SIGKILL)
            self.script.wait(timeout=30)
        for pid in office_processes(self.pipe):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def wait_until_marked(self):
        for line in self.script.stdout:
            if line.strip() == "ready":
                return
        self.fail(f"the stand-in never wrote its mark: {self.script.stderr.read()}")

    def press_ctrl_c(self):
        os.killpg(self.script.pid, signal.SIGINT)
        stdout, stderr = self.script.communicate(timeout=120)
        return self.script.returncode, stdout, stderr

    def test_the_mark_is_stored_and_the_office_ends(self):
        self.wait_until_marked()
        status, stdout, stderr = self.press_ctrl_c()
        self.assertEqual((status, stderr), (0, ""))
        self.assertIn(f"示例班级表已保存：{self.sheet}", stdout)
        with open(self.sheet, encoding="utf-8") as f:
            self.assertIn('office:value="95"', f.read())
        self.assertFalse(os.path.exists(self.lock))
        self.assertEqual(office_processes(self.pipe), [])

    def test_an_office_that_crashed_is_reported_in_one_line(self):
        self.wait_until_marked()
        for pid in office_processes(self.pipe):
            os.kill(pid, signal.SIGKILL)
        status, _, stderr = self.press_ctrl_c()
        self.assertEqual(status, 0)
        self.assertEqual(len(stderr.splitlines()), 1, stderr)
        self.assertTrue(stderr.startswith(f"未能保存示例班级表 {self.sheet}："), stderr)
        self.assertFalse(os.path.exists(self.lock))


if __name__ == "__main__":
    unittest.main()
