#!/usr/bin/python3
"""Checks, through AT-SPI, what a running Kalimbor says of its chosen port:
the port box described by its short name and what the port is (its name is
its full text, as Qt makes it on Linux), and the note beside the connect
button reading what the port is.

    port_note_check.py PID SHORT_NAME NOTE

Exits 1 with a message naming what differs.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_tree  # noqa: E402  (found in tests/support)


def main():
    pid, short, note = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    app = atspi_tree.find_application(pid=pid, wait=30.0)
    if app is None:
        print("FAIL: the program is not on the accessibility bus", file=sys.stderr)
        return 1
    nodes = [node for _, node in atspi_tree.tree(app)]
    combos = [n for n in nodes if n["role"] == "combo box"]
    problems = []
    if not combos:
        problems.append("no port box")
    elif combos[0]["description"] != f"{short}: {note}":
        problems.append(f"the port box is described \"{combos[0]['description']}\", not \"{short}: {note}\"")
    if not any(n["role"] == "label" and n["name"] == note for n in nodes):
        problems.append(f"no label \"{note}\"")
    if problems:
        print("FAIL: " + "; ".join(problems), file=sys.stderr)
        for depth, node in atspi_tree.tree(app):
            print("  " * depth + f"{node['role']}\t{node['name']}\t{node['description']}", file=sys.stderr)
        return 1
    print(f"the port box reads \"{short}\", described \"{note}\"")
    return 0


if __name__ == "__main__":
    sys.exit(main())
