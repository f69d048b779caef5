#!/usr/bin/python3
"""Waits, through AT-SPI, until the edit box of a running Kalimbor (the text
named by its label "Editovanie textu:") holds a text.

    edit_box_text.py PID EXPECTED [SECONDS]

Exits 0 once the box holds EXPECTED, within SECONDS (default 10); else
prints what it holds and exits 1. Needs what tests/support/atspi_tree.py
needs.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_tree  # noqa: E402  (found in tests/support)


def box(app):
    for _, node in atspi_tree.tree(app):
        if node["role"] == "text" and node["name"] == "Editovanie textu:":
            return node
    return None


def main():
    pid, expected = int(sys.argv[1]), sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    app = atspi_tree.find_application(pid=pid, wait=30.0)
    if app is None:
        print("the program is not on the accessibility bus")
        return 1
    deadline = time.monotonic() + seconds
    while True:
        node = box(app)
        held = node["text"] if node is not None else None
        if held == expected:
            return 0
        if time.monotonic() > deadline:
            print("no edit box" if node is None else held)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
