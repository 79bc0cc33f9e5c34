# Debian's python3-uno serves the system Python: run with /usr/bin/python3.
"""Stands in for the program beside scripts/demo/with_sample.sh: writes 95 into
B2 of the open sample sheet, says "ready", and waits for Ctrl-C.
Usage: demo_standin.py SHEET-PATH"""
import os
import signal
import sys
import time

import uno

from demo_sheet_test import connect, open_document

# The program ends cleanly on Ctrl-C; so does its stand-in.
signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
# with_sample.sh names the pipe after its own process.
ctx = connect(f"quorvel_demo_{os.getppid()}", time.monotonic() + 120)
doc = open_document(ctx, uno.systemPathToFileUrl(sys.argv[1]), time.monotonic() + 60)
doc.Sheets.getByIndex(0).getCellRangeByName("B2").setValue(95)
print("ready", flush=True)
while True:
    signal.pause()
