#!/usr/bin/python3
"""Checks, through AT-SPI, that every control of a running Kalimbor lies
whole inside its client area with no scroll bar showing, and that the
window, frame included, lies whole on the screen.

    scaling_check.py PID NAME SCREEN_W SCREEN_H LEFT RIGHT TOP BOTTOM X Y W H

LEFT RIGHT TOP BOTTOM are the frame's extents, X Y W H the client area on
the screen, all in the screen's pixels. Exits 1 with a message naming what
does not fit.
"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_tree  # noqa: E402  (found in tests/support)

CONTROLS = {"push button", "text", "combo box", "label", "image"}
WANTED = [("push button", "Pripoj"), ("push button", "Odošli"), ("label", "Editovanie textu:"), ("label", "stav")]


def main():
    pid = int(sys.argv[1])
    name = sys.argv[2]
    screen_w, screen_h, left, right, top, bottom, x, y, w, h = (int(v) for v in sys.argv[3:13])
    problems = []
    if x - left < 0 or y - top < 0 or x + w + right > screen_w or y + h + bottom > screen_h:
        problems.append(f"the window {x - left},{y - top} {w + left + right}x{h + top + bottom} "
                        f"is not whole on the {screen_w}x{screen_h} screen")
    app = atspi_tree.find_application(pid=pid, wait=30.0)
    if app is None:
        print(f"FAIL {name}: the program is not on the accessibility bus", file=sys.stderr)
        return 1

    found = []

    def walk(accessible):
        found.append(accessible)
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                walk(child)

    walk(app)
    controls = [a for a in found if a.getRoleName() in CONTROLS and a.getState().contains(pyatspi.STATE_SHOWING)]
    for role, text in WANTED:
        if not any(a.getRoleName() == role and a.name == text for a in controls):
            problems.append(f"no {role} \"{text}\" showing")
    for bar in (a for a in found if a.getRoleName() == "scroll bar"):
        if bar.getState().contains(pyatspi.STATE_SHOWING):
            problems.append("a scroll bar shows")
    # Qt may report its own pixels (QT_SCALE_FACTOR): the frame's width says.
    frame = next((a for a in found if a.getRoleName() == "frame"), None)
    ratio = 1.0
    if frame is not None:
        frame_w = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width
        if frame_w > 0 and abs(w / frame_w - 1.0) > 0.01:
            ratio = w / frame_w
    shown = []
    for control in controls:
        box = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        cx, cy = round(box.x * ratio), round(box.y * ratio)
        cw, ch = round(box.width * ratio), round(box.height * ratio)
        shown.append(f"{control.getRoleName()} \"{control.name}\" {cx},{cy} {cw}x{ch}")
        if cw <= 0 or ch <= 0 or cx < x or cy < y or cx + cw > x + w + 1 or cy + ch > y + h + 1:
            problems.append(f"{control.getRoleName()} \"{control.name}\" at {cx},{cy} {cw}x{ch} "
                            f"is not whole inside the client area {x},{y} {w}x{h}")
    if problems:
        print(f"FAIL {name}: " + "; ".join(problems), file=sys.stderr)
        for line in shown:
            print("  " + line, file=sys.stderr)
        return 1
    print(f"{name}: {len(controls)} controls whole inside {x},{y} {w}x{h} (frame {left},{right},{top},{bottom})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
