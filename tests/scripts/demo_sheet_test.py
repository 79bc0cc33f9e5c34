# Debian's python3-uno serves the system Python: run with /usr/bin/python3.
"""The demo's headless sample sheet: what was written into it is stored, and
the LibreOffice that run.sh started for it ends."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import uno

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "scripts", "demo", "class-sheet.fods")
STORE_AND_CLOSE = os.path.join(ROOT, "scripts", "demo", "store_and_close.py")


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
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        url = uno.systemPathToFileUrl(self.sheet)
        doc = None
        deadline = time.monotonic() + 60
        while doc is None:
            components = desktop.Components.createEnumeration()
            while components.hasMoreElements():
                candidate = components.nextElement()
                if getattr(candidate, "URL", "") == url:
                    doc = candidate
            if doc is None:
                self.assertLess(time.monotonic(), deadline, "the sheet never opened")
                time.sleep(0.2)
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


if __name__ == "__main__":
    unittest.main()
