#!/usr/bin/python3
"""Prints the URI of this machine's own apt source of Debian 12 (bookworm,
main), from /etc/apt/sources.list and sources.list.d (one-line and deb822
files), so that the scripts that make a Debian root with debootstrap fetch
from the mirror the machine already uses and name none themselves. The same
mirror serves the other suites (trixie, for instance).

Usage: scripts/debian-mirror.py
Exits 1, printing nothing, when no such source is configured.
"""
import glob
import re
import sys


def one_line(path):
    for line in open(path, encoding="utf-8", errors="replace"):
        line = re.sub(r"\s*#.*", "", line).strip()
        line = re.sub(r"\[[^\]]*\]\s*", "", line)
        words = line.split()
        if len(words) >= 4 and words[0] == "deb":
            yield words[1], words[2:3], words[3:]


def deb822(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.split()
        if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"])[0] == "no":
            continue
        for uri in fields.get("uris", []):
            yield uri, fields.get("suites", []), fields.get("components", [])


def main():
    sources = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        try:
            sources += list(one_line(path))
        except OSError:
            pass
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        sources += list(deb822(path))
    for uri, suites, components in sources:
        if "bookworm" in suites and "main" in components and re.match(r"(https?|file):", uri):
            print(uri)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
