# Debian's python3-uno serves the system Python: run it with /usr/bin/python3.
"""Stores the sample sheet that run.sh opened in a headless LibreOffice, and
ends that LibreOffice. Usage: store_and_close.py PIPE-NAME SHEET-PATH
A failure is told in one line on standard error, with exit status 1."""
import sys

import uno


class NotStored(Exception):
    pass


def office_desktop(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    try:
        ctx = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
    except Exception as e:
        raise NotStored("它的 LibreOffice 已不在运行") from e
    return ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)


def store_and_close(pipe, path):
    desktop = office_desktop(pipe)
    url = uno.systemPathToFileUrl(path)
    stored = False
    try:
        components = desktop.Components.createEnumeration()
        while components.hasMoreElements():
            doc = components.nextElement()
            if getattr(doc, "URL", "") == url:
                doc.store()
                stored = True
    finally:
        desktop.terminate()
    if not stored:
        raise NotStored("它已不在 LibreOffice 中打开")


def main(pipe, path):
    try:
        store_and_close(pipe, path)
    except NotStored as e:
        reason = str(e)
    except Exception as e:
        # UNO exceptions carry their text in Message; str() adds the source position.
        reason = getattr(e, "Message", "") or str(e) or type(e).__name__
    else:
        return 0
    print(f"未能保存示例班级表 {path}：{' '.join(reason.split())}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
