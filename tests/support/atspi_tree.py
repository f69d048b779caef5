#!/usr/bin/python3
"""Dumps the accessible tree of a running application through AT-SPI.

One line per accessible object, indented two spaces a level, with five
tab-separated fields: role, name, description, states (comma-separated,
sorted) and the text of its text interface (empty without one). Tabs and
newlines inside a field are written as \\t and \\n, so a line is always one
object.

    atspi_tree.py --pid PID [--wait SECONDS]
    atspi_tree.py --name NAME [--wait SECONDS]

Needs Debian's python3-pyatspi (run with /usr/bin/python3), a session bus in
DBUS_SESSION_BUS_ADDRESS with the accessibility bus behind it (at-spi2-core),
and the application's accessibility switched on; a Qt program, for one, with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. Waits up to --wait seconds (default 10)
for the application to show at least one window; exits 1 if it does not.

Other tests can import it: find_application() and tree().
"""
import argparse
import sys
import time

import pyatspi


def _field(value):
    return (value or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def describe(accessible):
    """The object's role, name, description, states and text."""
    states = sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())
    text = ""
    try:
        text_interface = accessible.queryText()
        text = text_interface.getText(0, text_interface.characterCount)
    except NotImplementedError:
        pass
    return {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": states,
        "text": text or "",
    }


def tree(accessible, depth=0):
    """Yields (depth, description) for the object and all below it, in order."""
    yield depth, describe(accessible)
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield from tree(child, depth + 1)


def find_application(pid=None, name=None, wait=10.0):
    """The application with that process id or name that has a window, or None."""
    deadline = time.monotonic() + wait
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is None:
                continue
            try:
                matches = (pid is not None and app.get_process_id() == pid) or (name is not None and app.name == name)
                if matches and app.childCount > 0:
                    return app
            except Exception:  # an application that just went away
                continue
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description="Dumps an application's accessible tree through AT-SPI.")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--pid", type=int, help="the application's process id")
    which.add_argument("--name", help="the application's accessible name")
    parser.add_argument("--wait", type=float, default=10.0, help="seconds to wait for the application")
    args = parser.parse_args()

    app = find_application(pid=args.pid, name=args.name, wait=args.wait)
    if app is None:
        print("no such application on the accessibility bus", file=sys.stderr)
        return 1
    for depth, node in tree(app):
        fields = [node["role"], node["name"], node["description"], ",".join(node["states"]), node["text"]]
        print("  " * depth + "\t".join(_field(f) for f in fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
