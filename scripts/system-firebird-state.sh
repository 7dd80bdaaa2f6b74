#!/usr/bin/env bash
# Prints what identifies the state of the machine's own Firebird server: a
# checksum of each configuration file, of its security database and of
# SYSDBA's password file, and the sockets it listens on with the process
# behind them. CI prints this before the tests and the demonstration and
# compares it after them: the two must be exactly the same, since the
# project's scripts run private servers and never touch the system's.
# Prints the password file's checksum, never its contents. Run as root.
set -uo pipefail

readonly CONFIG_DIR=/etc/firebird
readonly SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb

checksum() {
  if [ -e "$1" ]; then
    printf '%s  %s\n' "$(sha256sum <"$1" | cut -d' ' -f1)" "$1"
  else
    echo "absent  $1"
  fi
}

echo "# configuration and password files"
if [ -d "$CONFIG_DIR" ]; then
  find "$CONFIG_DIR" -type f -print0 | sort -z | while IFS= read -r -d '' file; do
    checksum "$file"
    stat -c '%a %U:%G  %n' "$file"
  done
else
  echo "absent  $CONFIG_DIR"
fi
echo "# security database"
checksum "$SECURITY_DB"

port=$(sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' \
  "$CONFIG_DIR/3.0/firebird.conf" 2>/dev/null | tail -n 1)
port=${port:-3050}
echo "# listening on port $port"
ss -Hltnp "sport = :$port" 2>/dev/null | awk '{print $4, $6}' | sort
