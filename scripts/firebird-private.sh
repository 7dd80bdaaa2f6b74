#!/usr/bin/env bash
# A private Firebird 3 server: the one way the tests and the demonstration
# reach a database server, so that the machine's own Firebird server (its
# configuration, its security database, SYSDBA's password, its port) is
# never touched. It is a SuperServer process of its own (/usr/sbin/firebird,
# no guardian) listening on 127.0.0.1:PORT, with its own root (configuration,
# message file, intl/), lock directory and security database, made from
# Firebird's security.sql with SYSDBA's password set to PASSWORD. It serves
# any database file the firebird user can open, such as those in DIR/data,
# but never one that another server has attached at the same moment.
#
# With VT_FB_VERSION=4.0 in the environment it is a Firebird 4.0 server
# instead (3.0, the default, is the machine's own Firebird): the server of
# Debian 13's firebird4.0-server, run inside the root of
# scripts/firebird4-root.sh (made once and cached) through
# scripts/firebird4-run.sh, with DIR at the same path in there, so that a
# client here names its databases by the same path. Everything else is as
# for 3.0: its own root, lock directory and security database (from 4.0's
# security.sql) in DIR, loopback only, the same actions and promises; it
# runs as this machine's firebird user. It needs root. Unlike a 3.0 server,
# it serves only database files under DIR, the one directory of this
# machine that it sees.
#
# Usage: firebird-private.sh start PORT DIR PASSWORD
#                                   start it (nothing when it runs); PASSWORD
#                                   is SYSDBA's when DIR has no security
#                                   database yet
#        firebird-private.sh kill PORT DIR    SIGKILL it, as a crash would
#        firebird-private.sh stop PORT DIR    end it (SIGTERM, then SIGKILL;
#                                             SIGKILL at once when frozen)
#        firebird-private.sh freeze PORT DIR  SIGSTOP it, as a hung server: it
#                                             keeps its connections but answers
#                                             nothing
#        firebird-private.sh thaw PORT DIR    SIGCONT it: it goes on answering
# The other actions accept a PASSWORD too and ignore it, so that a caller
# may pass the same arguments to every action.
#
# DIR holds: root/ (its FIREBIRD directory), lock/ (FIREBIRD_LOCK), data/
# (a directory for databases, writable by the server), pid (the server's
# process id) and server.log (its standard output and error). Only the
# process named in DIR/pid is ever signalled. Run as root (the server then
# runs as the firebird user, so DIR must be reachable by that user) or as
# the firebird user.
#
# The server's parent is a shell that does nothing but wait for it: it reaps
# the server however it ends (no zombie is left) and ends with it, and its
# command line holds no password. Nothing else stands between them, so
# freezing the server stops the server alone, and thawing it resumes
# everything that was stopped.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
version="${VT_FB_VERSION:-3.0}"
# Each version's server program, isql, security.sql and security database
# name; the 4.0 ones are paths inside the 4.0 root.
readonly SERVER_3=/usr/sbin/firebird
readonly SERVER_4=/usr/lib/firebird/4.0/bin/firebird
case "$version" in
  3.0)
    readonly SERVER=$SERVER_3 ISQL=isql-fb SECURITY_SQL=/usr/share/firebird/3.0/security.sql
    readonly SECURITY_NAME=security3.fdb
    ;;
  4.0)
    readonly SERVER=$SERVER_4 ISQL=/usr/lib/firebird/4.0/bin/isql-fb
    readonly SECURITY_SQL=/usr/share/firebird/4.0/security.sql SECURITY_NAME=security4.fdb
    ;;
  *)
    echo "firebird-private: VT_FB_VERSION is $version; it can be 3.0 (the default) or 4.0" >&2
    exit 2
    ;;
esac

usage() {
  echo "usage: $0 start PORT DIR PASSWORD | kill|stop|freeze|thaw PORT DIR [PASSWORD]" >&2
  exit 2
}

[ $# -eq 3 ] || [ $# -eq 4 ] || usage
action=$1
port=$2
password=${4:-}
[[ "$port" =~ ^[0-9]+$ ]] || usage
[[ "$action" =~ ^(start|kill|stop|freeze|thaw)$ ]] || usage
if [ "$action" = start ]; then
  [ -n "$password" ] || usage
  mkdir -p "$3"
elif [ ! -d "$3" ]; then
  # Nothing was ever started there; stopping must not create the directory.
  echo "firebird-private: not running on 127.0.0.1:$port"
  exit 0
fi
dir="$(cd "$3" && pwd)"
root="$dir/root"
pid_file="$dir/pid"

say() { echo "firebird-private: $*"; }
fail() {
  echo "firebird-private: $*" >&2
  exit 1
}

# The prefix that runs a program as the firebird user when running as root.
# setpriv replaces itself with the program; runuser would stay as its
# parent, and it stops itself whenever its child stops (a frozen server) and
# never resumes, so that the server, once killed, would stay a zombie.
server_user=()
if [ "$version" = 4.0 ]; then
  # Inside the 4.0 root, in DIR, as this machine's firebird user (by its
  # numbers: the root has a firebird user of its own), so that DIR stays
  # the firebird user's here.
  [ "$(id -u)" -eq 0 ] || fail "a Firebird 4.0 server needs root: it runs inside a root of its own"
  ids="$(id -u firebird):$(id -g firebird)" ||
    fail "no firebird user on this machine (scripts/install-deps.sh installs Firebird 3.0)"
  fb4_root=
  if [ "$action" = start ]; then
    fb4_root="$(bash "$here/firebird4-root.sh")" || fail "no Firebird 4.0 root (above)"
  fi
  server_user=(env -C "$dir" bash "$here/firebird4-run.sh" "$fb4_root" --
    setpriv --reuid="${ids%:*}" --regid="${ids#*:}" --clear-groups)
elif [ "$(id -u)" -eq 0 ]; then
  server_user=(setpriv --reuid=firebird --regid=firebird --init-groups)
fi
as_server_user() { "${server_user[@]}" "$@"; }

# The version of the Firebird server that process `$1` runs, if it runs
# one: seen from here, the 4.0 server's program is inside the 4.0 root.
server_version_of() {
  case "$(readlink "/proc/$1/exe" 2>/dev/null)" in
    "$SERVER_3") echo 3.0 ;;
    /*"$SERVER_4") echo 4.0 ;;
    *) return 1 ;;
  esac
}

# The pid in DIR/pid when that process is still this server (of either
# version, so that every action but start works whatever VT_FB_VERSION says).
running_pid() {
  [ -s "$pid_file" ] || return 1
  local pid
  pid="$(cat "$pid_file")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  server_version_of "$pid" >/dev/null || return 1
  echo "$pid"
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# Firebird's own directories (plugins, intl, messages, default
# configuration), as its fb_config tells them; without fb_config, beside the
# client library that the linker finds.
firebird_directory() {
  if command -v fb_config >/dev/null 2>&1; then
    fb_config "--$1"
    return
  fi
  local client
  client="$(ldconfig -p | sed -n 's/^[[:space:]]*libfbclient\.so\.2 .*=> //p' | head -n 1)"
  [ -n "$client" ] || fail "cannot find Firebird's client library (run scripts/install-deps.sh)"
  local base
  base="$(dirname "$(readlink -f "$client")")/firebird/3.0"
  case "$1" in
    pluginsdir) echo "$base/plugins" ;;
    intldir) echo "$base/intl" ;;
    *) echo "$base" ;;
  esac
}

# Creates root/security3.fdb (4.0: security4.fdb) from Firebird's
# security.sql through an embedded attachment (no server holds it yet) and
# sets SYSDBA's password.
create_security_database() {
  local security="$root/$SECURITY_NAME"
  local setup=(env FIREBIRD="$root" FIREBIRD_LOCK="$dir/lock" LANG=C)
  rm -f "$security"
  {
    echo "CREATE DATABASE '$security';" |
      as_server_user "${setup[@]}" "$ISQL" -q -b &&
      as_server_user "${setup[@]}" "$ISQL" -q -b -user SYSDBA -i "$SECURITY_SQL" "$security" &&
      echo "CREATE OR ALTER USER SYSDBA PASSWORD '${password//\'/\'\'}';" |
      as_server_user "${setup[@]}" "$ISQL" -q -b -user SYSDBA "$security"
  } >"$dir/setup.log" 2>&1 || {
    rm -f "$security"
    fail "cannot create the security database $security (see $dir/setup.log)"
  }
}

# Sets where the server's own files are: its plugins, which root/plugins
# holds links to (4.0: copies), and the files that root/ gets copies of.
server_files() {
  if [ "$version" = 4.0 ]; then
    local lib="$fb4_root/usr/lib/x86_64-linux-gnu/firebird/4.0" conf="$fb4_root/etc/firebird/4.0"
    plugins=$lib/plugins
    intl_library=$lib/intl/libfbintl.so
    intl_conf=$conf/fbintl.conf
    messages=$lib/firebird.msg
    plugins_conf=$conf/plugins.conf
  else
    local intl
    plugins="$(firebird_directory pluginsdir)"
    intl="$(firebird_directory intldir)"
    intl_library=$intl/libfbintl.so
    intl_conf=$intl/fbintl.conf
    messages="$(firebird_directory msgdir)/firebird.msg"
    plugins_conf="$(firebird_directory confdir)/plugins.conf"
  fi
}

prepare_root() {
  local plugins intl_library intl_conf messages plugins_conf
  server_files
  mkdir -p "$root/intl" "$root/plugins" "$dir/lock" "$dir/data"
  cp -f "$intl_library" "$root/intl/"
  cp -f --dereference "$intl_conf" "$root/intl/"
  for plugin in "$plugins"/*; do
    if [ "$version" = 4.0 ]; then
      # 4.0 refuses a plugin whose real path is not the one it asked for.
      cp -rf "$plugin" "$root/plugins/"
    else
      ln -sfn "$plugin" "$root/plugins/"
    fi
  done
  cp -f "$messages" "$root/"
  cp -f --dereference "$plugins_conf" "$root/"
  cat >"$root/firebird.conf" <<EOF
# Private server: its own port, loopback only, its own security database.
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
UdfAccess = None
SecurityDatabase = $root/$SECURITY_NAME
EOF
  : >"$root/databases.conf"
  if [ "$(id -u)" -eq 0 ]; then chown -R firebird:firebird "$dir"; fi
  [ -f "$root/$SECURITY_NAME" ] || create_security_database
  if [ "$(id -u)" -eq 0 ]; then chown -R firebird:firebird "$dir"; fi
}

cmd_start() {
  if pid="$(running_pid)"; then
    local running
    running="$(server_version_of "$pid")"
    [ "$running" = "$version" ] ||
      fail "a Firebird $running server already runs on 127.0.0.1:$port from $dir (pid $pid), not $version"
    say "already running on 127.0.0.1:$port (pid $pid)"
    return 0
  fi
  port_answers && fail "something else already listens on 127.0.0.1:$port"
  prepare_root
  rm -f "$pid_file"
  # The waiting shell (see the top); below it, setpriv, env, setsid and the
  # inner shell each replace themselves with the next, and the inner shell
  # writes its own pid before it becomes the server: DIR/pid names the
  # server process itself. (setsid forks only when its caller leads a process
  # group; -w then keeps it waiting, and it too ends with the server.)
  # shellcheck disable=SC2016
  sh -c '"$@" & wait "$!"' firebird-private-waiter \
    "${server_user[@]}" env FIREBIRD="$root" FIREBIRD_LOCK="$dir/lock" \
    setsid -w sh -c 'echo $$ >"$1"; exec "$2"' sh "$pid_file" "$SERVER" \
    >>"$dir/server.log" 2>&1 </dev/null &
  for _ in $(seq 1 100); do
    if port_answers; then
      say "started Firebird $version on 127.0.0.1:$port (pid $(cat "$pid_file"), root $root)"
      return 0
    fi
    sleep 0.1
  done
  # Nothing of a start that failed is left running.
  cmd_kill >/dev/null 2>&1 || true
  fail "started but 127.0.0.1:$port does not answer (see $dir/server.log)"
}

# Sends `$2` to process `$1` and waits up to `$3` tenths of a second for it to end.
signal_and_wait() {
  local pid=$1
  kill "-$2" "$pid" 2>/dev/null || true
  for _ in $(seq 1 "$3"); do
    has_ended "$pid" && return 0
    sleep 0.1
  done
  has_ended "$pid"
}

# True when process `$1` is gone or has ended and only waits to be reaped.
has_ended() {
  local state
  state="$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" || true
  [ -z "$state" ] || [ "$state" = Z ]
}

# Removes DIR/pid while it still names process `$1`: a server started
# meanwhile keeps the file that names it.
forget_pid() {
  [ "$(cat "$pid_file" 2>/dev/null)" = "$1" ] && rm -f "$pid_file"
  return 0
}

cmd_kill() {
  local pid
  if ! pid="$(running_pid)"; then
    say "not running on 127.0.0.1:$port"
    return 0
  fi
  signal_and_wait "$pid" KILL 50 || fail "the server did not end after SIGKILL"
  forget_pid "$pid"
  say "killed the server on 127.0.0.1:$port"
}

cmd_stop() {
  local pid
  if ! pid="$(running_pid)"; then
    say "not running on 127.0.0.1:$port"
    return 0
  fi
  # A frozen server would not act on SIGTERM: it gets SIGKILL at once.
  local state
  state="$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)" || true
  if [ "$state" = T ]; then
    signal_and_wait "$pid" KILL 50 || fail "the server did not end"
  else
    signal_and_wait "$pid" TERM 100 || signal_and_wait "$pid" KILL 50 || fail "the server did not end"
  fi
  forget_pid "$pid"
  say "stopped the server on 127.0.0.1:$port"
}

# Sends SIGSTOP or SIGCONT (`$1`) to the server; `$2` says what it did.
cmd_signal() {
  local pid
  pid="$(running_pid)" || fail "not running on 127.0.0.1:$port"
  kill "-$1" "$pid" || fail "cannot send SIG$1 to the server (pid $pid)"
  say "$2 the server on 127.0.0.1:$port (pid $pid)"
}

case "$action" in
  start) cmd_start ;;
  kill) cmd_kill ;;
  stop) cmd_stop ;;
  freeze) cmd_signal STOP froze ;;
  thaw) cmd_signal CONT thawed ;;
  *) usage ;;
esac
