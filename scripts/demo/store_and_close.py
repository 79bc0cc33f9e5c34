# Debian's python3-uno serves the system Python: run it with /usr/bin/python3.
"""Stores the sample sheet that run.sh opened in a headless LibreOffice, and
ends that LibreOffice. Usage: store_and_close.py PIPE-NAME SHEET-PATH"""
import sys

import uno


def main(pipe, path):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    url = uno.systemPathToFileUrl(path)
    stored = False
    components = desktop.Components.createEnumeration()
    while components.hasMoreElements():
        doc = components.nextElement()
        if getattr(doc, "URL", "") == url:
            doc.store()
            stored = True
    desktop.terminate()
    return 0 if stored else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
