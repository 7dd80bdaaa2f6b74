#!/usr/bin/env bash
# Stops the test FTP server that start-ftp-server.sh started in DIR.
# Usage: stop-ftp-server.sh DIR. Does nothing when none runs there.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
pidfile="$1/pid"
[ -s "$pidfile" ] || exit 0
pid="$(cat "$pidfile")"
# The server leads its own process group (setsid); end the group, which
# also ends vsftpd's per-session processes.
kill -TERM -- "-$pid" 2>/dev/null || true
# Wait until it is gone (or only a zombie that its parent has yet to reap).
for _ in $(seq 1 50); do
  state="$(ps -o stat= -p "$pid" 2>/dev/null || true)"
  [ -z "$state" ] || [ "${state:0:1}" = Z ] && break
  sleep 0.1
done
kill -KILL -- "-$pid" 2>/dev/null || true
rm -f "$pidfile" "$1/port"
