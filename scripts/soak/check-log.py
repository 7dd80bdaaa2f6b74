#!/usr/bin/env python3
"""The soak's check that no log entry was lost.

Usage: check-log.py LOG SNAPSHOTS

SNAPSHOTS is a directory of copies of LOG taken during the soak, named so
that they sort in the order they were taken. Every one must be where the
final LOG begins, once the line ends of both are all CR LF (a line break
inside a message becomes CR LF at the next entry). Prints the name of the
first snapshot that is not and exits 1; exits 0 when all are. A missing LOG
counts as empty.
"""
import os
import re
import sys


def normalized(path):
    with open(path, "rb") as f:
        return re.sub(rb"\r\n|\r|\n", b"\r\n", f.read())


def main():
    if len(sys.argv) != 3:
        print("usage: check-log.py LOG SNAPSHOTS", file=sys.stderr)
        return 2
    log, snapshots = sys.argv[1], sys.argv[2]
    final = normalized(log) if os.path.exists(log) else b""
    for name in sorted(os.listdir(snapshots)):
        if not final.startswith(normalized(os.path.join(snapshots, name))):
            print(name)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
