#!/usr/bin/env bash
# The local Firebird 3 server the tests and the demonstration use: listening
# on 127.0.0.1:3050 (so "localhost/3050" works too), SYSDBA's password
# "masterkey", and the database directory /var/lib/veltramonde-test writable
# by the server.
#
# Usage: firebird.sh start    start it when it is not running, fix what needs fixing
#        firebird.sh status   say whether it answers (exit 0) or not (exit 1)
#
# Safe to run again and quick when the server already runs. A server that
# these scripts did not start is never stopped or killed.
set -euo pipefail

readonly CONF=/etc/firebird/3.0/firebird.conf
readonly PASSWORD_FILE=/etc/firebird/3.0/SYSDBA.password
readonly SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
readonly DATA_DIR=/var/lib/veltramonde-test
readonly PORT=3050
readonly PASSWORD=masterkey
# Written when these scripts start the server, so that they know it is theirs.
readonly STARTED_MARK=/run/veltramonde-test-firebird.started

say() { echo "firebird: $*"; }
fail() {
  echo "firebird: $*" >&2
  exit 1
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

# True when `$1` (a password) opens the service manager as SYSDBA.
password_works() {
  fbsvcmgr "127.0.0.1/$PORT:service_mgr" user SYSDBA password "$1" info_server_version \
    >/dev/null 2>&1
}

wait_for_port() {
  for _ in $(seq 1 100); do
    port_answers && return 0
    sleep 0.1
  done
  return 1
}

# The password the package wrote down at install, if any.
recorded_password() {
  [ -r "$PASSWORD_FILE" ] || return 0
  sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$PASSWORD_FILE" | head -n 1
}

record_password() {
  [ -f "$PASSWORD_FILE" ] || return 0
  sed -i "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"$PASSWORD\"/" "$PASSWORD_FILE"
}

start_server() {
  if command -v service >/dev/null 2>&1; then
    service firebird3.0 start >/dev/null
  else
    /etc/init.d/firebird3.0 start >/dev/null
  fi
  touch "$STARTED_MARK"
}

# Stops the server only when these scripts started it (the init script's stop
# acts on every guardian, so it is not used on a server of someone else's).
stop_own_server() {
  [ -e "$STARTED_MARK" ] || return 1
  /etc/init.d/firebird3.0 stop >/dev/null 2>&1 || true
  rm -f "$STARTED_MARK"
  for _ in $(seq 1 50); do
    if ! port_answers && ! pidof /usr/sbin/fbguard >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 0
}

# Sets SYSDBA's password to $PASSWORD, given the current one, through the
# running server.
set_password_online() {
  fbsvcmgr "127.0.0.1/$PORT:service_mgr" user SYSDBA password "$1" \
    action_modify_user sec_username SYSDBA sec_password "$PASSWORD" >/dev/null 2>&1
}

# Sets SYSDBA's password through an embedded connection to the security
# database; works only while no server holds that database.
set_password_offline() {
  echo "ALTER USER SYSDBA SET PASSWORD '$PASSWORD';" |
    runuser -u firebird -- isql-fb -q -b -user SYSDBA "$SECURITY_DB" >/dev/null 2>&1
}

# Binds the remote listener to the IPv4 loopback: "localhost" may bind ::1
# only when /etc/hosts lists it first.
configure_bind_address() {
  if grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=[[:space:]]*127\.0\.0\.1[[:space:]]*$' "$CONF"; then
    return 1
  fi
  if grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=' "$CONF"; then
    sed -i -E 's/^[[:space:]]*RemoteBindAddress[[:space:]]*=.*/RemoteBindAddress = 127.0.0.1/' "$CONF"
  else
    echo "RemoteBindAddress = 127.0.0.1" >>"$CONF"
  fi
  return 0
}

cmd_status() {
  if port_answers && password_works "$PASSWORD"; then
    say "running on 127.0.0.1:$PORT, SYSDBA password as the tests expect"
    return 0
  fi
  say "not answering on 127.0.0.1:$PORT with the tests' SYSDBA password"
  return 1
}

cmd_start() {
  if ! command -v fbsvcmgr >/dev/null 2>&1 || [ ! -x /usr/sbin/fbguard ]; then
    "$(dirname "$0")/../install-deps.sh"
  fi

  install -d -o firebird -g firebird -m 0775 "$DATA_DIR"

  local actions=()
  configure_bind_address && actions+=("bound to 127.0.0.1")

  if port_answers; then
    if password_works "$PASSWORD"; then
      local note=""
      [ ${#actions[@]} -eq 0 ] || note=" (RemoteBindAddress set to 127.0.0.1 for its next start)"
      say "already running on 127.0.0.1:$PORT$note"
      return 0
    fi
  else
    if pidof /usr/sbin/fbguard >/dev/null 2>&1; then
      # A server still starting, or one bound elsewhere: wait; restart it only
      # when these scripts started it.
      if ! wait_for_port; then
        stop_own_server ||
          fail "a Firebird guardian runs but nothing answers on 127.0.0.1:$PORT; not touching it"
        start_server
        wait_for_port || fail "restarted the server but 127.0.0.1:$PORT does not answer"
        actions+=("restarted")
      fi
    else
      start_server
      wait_for_port || fail "started the server but 127.0.0.1:$PORT does not answer"
      actions+=("started")
    fi
  fi

  if ! password_works "$PASSWORD"; then
    local old
    old="$(recorded_password)"
    if [ -n "$old" ] && set_password_online "$old" && password_works "$PASSWORD"; then
      actions+=("set SYSDBA password")
    elif stop_own_server && set_password_offline; then
      start_server
      wait_for_port || fail "restarted the server but 127.0.0.1:$PORT does not answer"
      password_works "$PASSWORD" || fail "could not set the SYSDBA password"
      actions+=("set SYSDBA password")
    else
      fail "SYSDBA's password is not \"$PASSWORD\" and could not be changed"
    fi
    record_password
  fi

  # The service itself connects to "localhost/3050".
  fbsvcmgr "localhost/$PORT:service_mgr" user SYSDBA password "$PASSWORD" info_server_version \
    >/dev/null 2>&1 || say "warning: \"localhost/$PORT\" does not reach the server"

  if [ ${#actions[@]} -eq 0 ]; then
    say "already running on 127.0.0.1:$PORT"
  else
    local summary
    summary="$(printf '%s, ' "${actions[@]}")"
    say "${summary%, } on 127.0.0.1:$PORT"
  fi
}

case "${1:-}" in
  start) cmd_start ;;
  status) cmd_status ;;
  *)
    echo "usage: $0 start|status" >&2
    exit 2
    ;;
esac
