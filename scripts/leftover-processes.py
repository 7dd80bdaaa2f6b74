#!/usr/bin/env python3
"""The processes that a run (the demonstration, the tests, the soak) left.

Usage: leftover-processes.py snapshot FILE   records what runs now in FILE
       leftover-processes.py check FILE      names what runs now and was not
                                             in FILE; exits 1 when anything is

A run's processes are those that its scripts start and that must end before
it does. When VT_RUN_MARK is set (the run exports it, so that everything it
starts inherits it), they are the processes whose environment holds the same
VT_RUN_MARK, and zombies whose parent holds it: another run on the same
machine is then not taken for this one. Without the mark, they are the
private Firebird servers and what starts them (processes of the firebird
user, command lines that name firebird, firebird-private.sh among them), the
FTP receivers (scripts/ftp/, vsftpd), the service (srvveltramonde), and
zombies whose parent is one of them. This program and its ancestors never
count.

check waits up to 30 seconds for such processes to end first: a server may
still be on its way out, and a process whose parent ended is reaped by init,
which can take a moment.
"""
import os
import pwd
import sys
import time

KINDS = ("firebird", "/scripts/ftp/", "ftp_server.py", "vsftpd", "srvveltramonde")
PATIENCE_SECONDS = 30


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Process:
    def __init__(self, pid, stat, command, environment, uid):
        # The fields after the command name: state (3), ppid (4), start time (22).
        fields = stat[stat.rindex(b")") + 2:].split()
        self.pid = pid
        self.state = fields[0].decode()
        self.ppid = int(fields[1])
        self.start = fields[19].decode()
        self.command = command.replace(b"\0", b" ").decode(errors="replace").strip()
        self.environment = environment.split(b"\0") if environment else []
        try:
            self.user = pwd.getpwuid(uid).pw_name
        except KeyError:
            self.user = str(uid)

    @property
    def key(self):
        return "%d %s" % (self.pid, self.start)

    def describe(self):
        return "pid %d, state %s, user %s, parent %d: %s" % (
            self.pid, self.state, self.user, self.ppid, self.command or "(no command line)")


def processes():
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        base = "/proc/" + name
        stat = read(base + "/stat")
        if stat is None:
            continue
        try:
            uid = os.stat(base).st_uid
        except OSError:
            continue
        found[int(name)] = Process(int(name), stat, read(base + "/cmdline") or b"",
                                   read(base + "/environ"), uid)
    return found


def ancestors():
    own = set()
    pid = os.getpid()
    while pid > 1:
        own.add(pid)
        stat = read("/proc/%d/stat" % pid)
        if stat is None:
            break
        pid = int(stat[stat.rindex(b")") + 2:].split()[1])
    return own


def runs_processes():
    """The run's processes that run now, by key."""
    mark = os.environ.get("VT_RUN_MARK")
    mark_entry = ("VT_RUN_MARK=" + mark).encode() if mark else None
    everything = processes()
    own = ancestors()

    def marked(process):
        return process is not None and mark_entry in process.environment

    def of_a_kind(process):
        return process.user == "firebird" or any(k in process.command for k in KINDS)

    chosen = {}
    for process in everything.values():
        if process.pid in own:
            continue
        parent = everything.get(process.ppid)
        if mark_entry is not None:
            mine = marked(process) or (process.state == "Z" and marked(parent))
        else:
            mine = of_a_kind(process) or (process.state == "Z" and parent is not None
                                         and of_a_kind(parent))
        if mine:
            chosen[process.key] = process
    return chosen


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("snapshot", "check"):
        print("usage: leftover-processes.py snapshot|check FILE", file=sys.stderr)
        return 2
    action, path = sys.argv[1], sys.argv[2]
    if action == "snapshot":
        with open(path, "w") as f:
            f.writelines(key + "\n" for key in sorted(runs_processes()))
        return 0
    with open(path) as f:
        before = set(line.strip() for line in f)
    deadline = time.monotonic() + PATIENCE_SECONDS
    while True:
        left = [p for key, p in sorted(runs_processes().items()) if key not in before]
        if not left or time.monotonic() >= deadline:
            break
        time.sleep(0.5)
    for process in left:
        print(process.describe())
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
