#!/usr/bin/python3
"""Checks the window of a running Kalimbor through AT-SPI, as a screen
reader sees it: the controls with their texts, the edit box named by its
label, the lamps' names and states before and after a connect (pressed
through the button's own action), and the announcements of the changes.

    accessibility_check.py PID

The device behind COM1 holds DSR on, so both lamps light. Exits 1 with a
message naming what differs.
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_tree  # noqa: E402  (found in tests/support)


def fail(message, app=None):
    print("FAIL: " + message, file=sys.stderr)
    if app is not None:
        for depth, node in atspi_tree.tree(app):
            print("  " * depth + f"{node['role']}\t{node['name']}\t{','.join(node['states'])}", file=sys.stderr)
    sys.exit(1)


def nodes(app):
    """Every object below the application, with its accessible."""
    found = []

    def walk(accessible):
        found.append(accessible)
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                walk(child)

    walk(app)
    return found


def find(app, role, name=None):
    for accessible in nodes(app):
        if accessible.getRoleName() == role and (name is None or accessible.name == name):
            return accessible
    return None


def lamps(app):
    """The two lamps, yellow first (left), as (name, checked) pairs."""
    found = [a for a in nodes(app) if a.getRoleName() == "image"]
    found.sort(key=lambda a: a.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)[0])
    return [(a.name, a.getState().contains(pyatspi.STATE_CHECKED)) for a in found]


def wait_for(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def main():
    pid = int(sys.argv[1])
    app = atspi_tree.find_application(pid=pid, wait=30.0)
    if app is None:
        fail("the program is not on the accessibility bus")

    for role, name in [("push button", "Pripoj"), ("push button", "Odošli"), ("label", "Editovanie textu:"),
                       ("label", "stav"), ("frame", "Kalimbor")]:
        if find(app, role, name) is None:
            fail(f"no {role} \"{name}\"", app)
    edit = find(app, "text")
    if edit is None or edit.queryText().getText(0, -1) != "Text":
        fail("no edit box holding \"Text\"", app)
    if edit.name != "Editovanie textu:":
        fail(f"the edit box is named \"{edit.name}\", not by its label", app)
    labelled_by = [r for r in edit.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    if not labelled_by or labelled_by[0].getTarget(0).name != "Editovanie textu:":
        fail("the edit box is not labelled by \"Editovanie textu:\"", app)
    combo = find(app, "combo box")
    if combo is None or "COM1" not in [n.name for n in nodes(combo)] + [combo.name]:
        fail("no combo box showing COM1", app)
    if lamps(app) != [("Port zatvorený", False), ("DSR vypnuté", False)]:
        fail(f"lamps before the connect: {lamps(app)}", app)

    # What a screen reader hears: the changes Qt announces.
    heard = []

    def hear(event):
        source = event.source
        heard.append((event.type, source.name if source is not None else ""))

    pyatspi.Registry.registerEventListener(hear, "object:state-changed:checked",
                                           "object:property-change:accessible-name")
    connect = find(app, "push button", "Pripoj")
    actions = connect.queryAction()
    press = [i for i in range(actions.nActions) if actions.getName(i) in ("Press", "press", "click")]
    if not press:
        fail("the connect button offers no press action", app)
    actions.doAction(press[0])

    loop = GLib.MainLoop()
    GLib.timeout_add(3000, loop.quit)
    loop.run()
    pyatspi.Registry.deregisterEventListener(hear, "object:state-changed:checked",
                                             "object:property-change:accessible-name")

    if not wait_for(lambda: lamps(app) == [("Port otvorený", True), ("DSR zapnuté", True)]):
        fail(f"lamps after the connect: {lamps(app)}", app)
    if find(app, "push button", "Odpojiť") is None:
        fail("the connect button does not read \"Odpojiť\"", app)
    for wanted in [("object:state-changed:checked", "Port otvorený"), ("object:state-changed:checked", "DSR zapnuté"),
                   ("object:property-change:accessible-name", "Port otvorený"),
                   ("object:property-change:accessible-name", "DSR zapnuté")]:
        if wanted not in heard:
            fail(f"not announced: {wanted}; heard {heard}", app)

    # Editing sets the status label back to "stav"; first it must differ.
    heard.clear()
    pyatspi.Registry.registerEventListener(hear, "object:property-change:accessible-name")
    send = find(app, "push button", "Odošli")
    send_actions = send.queryAction()
    send_actions.doAction(0)
    loop = GLib.MainLoop()
    GLib.timeout_add(3000, loop.quit)
    loop.run()
    pyatspi.Registry.deregisterEventListener(hear, "object:property-change:accessible-name")
    if not wait_for(lambda: find(app, "label", "odoslané") is not None):
        fail("the status label does not read \"odoslané\" after a send", app)
    if ("object:property-change:accessible-name", "odoslané") not in heard:
        fail(f"the status label's change is not announced; heard {heard}", app)

    print("accessible: controls, the edit box's label, lamps " + str(lamps(app)) + ", announcements " +
          str(sorted(set(heard))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
