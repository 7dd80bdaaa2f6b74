#!/usr/bin/env bash
# The Debian package, live under systemd. Boots a minimal Debian 12 system
# in a container (systemd-nspawn, with systemd as its PID 1), installs the
# built package there beside a Firebird server (the container's own system
# service) and an FTP receiver, and checks what an operator sees:
#   - the first cycle, a minute after the start: the upload, the register
#     row and the last exported day; the status file;
#   - the cycle's journal entry (journalctl -o json) and the unit's STATUS=;
#   - SIGHUP (a cycle now, a failed one included), Restart=always after a
#     cycle killed in the middle of its upload (the next cycle exports that
#     period again), the watchdog;
#   - -once as the service's user and as root;
#   - the package's monitoring check (srvveltramonde-check-upload) as root,
#     as a member of the service's group and as anyone else;
#   - an upgrade over a link that the service's account planted (and over
#     the files that root's -once left to root), apt remove and apt purge.
#
# The container's root is made once by debootstrap, from this machine's own
# apt sources (scripts/debian-mirror.py), and kept as
# $VT_LIVE_CACHE_DIR/veltramonde-live-root-<hash of its package list and of
# make_root> (default /var/tmp; about 350 MB; a new one replaces the old). Each run boots it under an overlay in a private
# mount namespace, so the cache never changes, and removes the overlay
# afterwards; nothing of the container (mounts, processes, files) outlives
# the run. Run as root. Installs debootstrap and systemd-container when
# they are missing, without their recommended packages (libnss-mymachines
# would edit /etc/nsswitch.conf). Where this machine cannot boot the
# container, it says why and fails.
#
# Usage: scripts/live-systemd-test.sh [DEB]
#   DEB  the package (default: build/srvveltramonde_<version>_amd64.deb,
#        which "cd build && cpack" writes)
#
# VT_LIVE_EXPECT_NEW=0 skips the checks of NEWER_SERVICE_CHECKS below (for a
# package older than them).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/cached-root.sh
. scripts/cached-root.sh
exec </dev/null
started=$SECONDS

# Checks of behaviour that older packages lack; VT_LIVE_EXPECT_NEW=0 reports
# each as skipped.
NEWER_SERVICE_CHECKS=(
  # A cycle killed mid-upload is recorded by the next start in the status
  # file: failed, at its step, reason "interrupted".
  interrupted-cycle
  # STATUS= at the start tells the last cycle and upload from the status file.
  status-at-start
  # A throttled upload that lasts several WatchdogSec is no watchdog timeout
  # (the watchdog beats from libcurl's progress callback).
  watchdog-upload
  # The journal entry's REASON is one line: no CR in it.
  reason-one-line
  # -once, whatever name it was started by, logs under the service's
  # SYSLOG_IDENTIFIER.
  same-identifier
  # root's -once leaves no file of root's that the service must write.
  root-once
)

unit=SrvVeltramonde.service
dir=/opt/veltramonde
account=veltramonde
ftp_port=2121
ftp_root=/srv/ftp
database=/var/lib/firebird/3.0/data/TARVESK.FDB

passed=0
failed=0
skipped=0
pass() {
  passed=$((passed + 1))
  echo "ok: $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*" >&2
}
# DESCRIPTION FOUND EXPECTED
expect() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: found '$2', expected '$3'"; fi
}
# DESCRIPTION TEXT PATTERN (grep -E)
expect_match() {
  if grep -qE -- "$3" <<<"$2"; then pass "$1"; else fail "$1: '$2' does not match /$3/"; fi
}
# NAME: true when the check NAME of NEWER_SERVICE_CHECKS is to run.
newer() {
  [[ " ${NEWER_SERVICE_CHECKS[*]} " == *" $1 "* ]] || die "no check $1 in NEWER_SERVICE_CHECKS"
  if [ "${VT_LIVE_EXPECT_NEW:-1}" = 1 ]; then return 0; fi
  echo "skipped (VT_LIVE_EXPECT_NEW=0: an older package without it): $1"
  skipped=$((skipped + 1))
  return 1
}
die() {
  echo "live-systemd-test: $*" >&2
  exit 1
}
phase() { printf '\n== %s (%d s)\n' "$*" $((SECONDS - started)); }

[ "$(id -u)" -eq 0 ] || die "run it as root: it makes a root with debootstrap and boots it with systemd-nspawn"

deb="${1:-}"
if [ -z "$deb" ]; then
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt 2>/dev/null || true)"
  deb="build/srvveltramonde_${version}_amd64.deb"
fi
[ -f "$deb" ] || die "no package $deb: build it first (cmake --build build && (cd build && cpack))"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

# --- This machine's tools --------------------------------------------------

missing=()
command -v debootstrap >/dev/null || missing+=(debootstrap)
command -v systemd-nspawn >/dev/null || missing+=(systemd-container)
command -v nsenter >/dev/null || die "nsenter (util-linux) is missing"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]} (without recommended packages)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || true
grep -qw overlay /proc/filesystems ||
  die "this machine cannot boot the container: its kernel has no overlay file system"

# --- The container's root ----------------------------------------------------

# What the root holds: systemd, the Firebird server and its isql, the FTP
# receiver's Python library, jq (for the monitoring check; the package only
# recommends it), and everything the package depends on, so that apt
# installs it offline.
mapfile -t deb_depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g')
packages="$(printf '%s\n' systemd systemd-sysv dbus procps firebird3.0-server firebird3.0-utils \
  python3-pyftpdlib jq "${deb_depends[@]}" | sed '/^$/d' | sort -u)"

# Makes the root $1 from Debian's mirror $2 (debootstrap log in $3).
make_root() {
  debootstrap --variant=minbase --include="$(paste -sd, <<<"$packages")" \
    bookworm "$1" "$2" >"$3" 2>&1 || return 1
  # localhost resolves (the Firebird server needs it); a fresh machine id
  # at every boot; no packages kept.
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$1/etc/hosts"
  : >"$1/etc/machine-id"
  rm -f "$1"/var/cache/apt/archives/*.deb
}

cache_dir="${VT_LIVE_CACHE_DIR:-/var/tmp}"
key="$( (echo "$packages" && declare -f make_root) | sha256sum | cut -c1-16)"
cache="$cache_dir/veltramonde-live-root-$key"
run="$(mktemp -d "${TMPDIR:-/var/tmp}/veltramonde-live-run.XXXXXX")"
nspawn_pid=
leader=

# Stops the container (poweroff, then SIGKILL) and removes the run's files.
cleanup() {
  local status=$?
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    if [ -n "$leader" ]; then kill -s RTMIN+4 "$leader" 2>/dev/null || true; fi
    for _ in $(seq 1 60); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.5
    done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      if [ -n "$leader" ]; then kill -KILL "$leader" 2>/dev/null || true; fi
      sleep 1
      kill -KILL "$nspawn_pid" 2>/dev/null || true
    fi
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "checks that need the newer service: ${NEWER_SERVICE_CHECKS[*]}" \
  "($([ "${VT_LIVE_EXPECT_NEW:-0}" = 1 ] && echo run || echo "skipped; VT_LIVE_EXPECT_NEW=1 runs them"))"
phase "The container's root"
exec 8>"$cache_dir/veltramonde-live-root.lock"
flock 8
if [ -d "$cache" ]; then
  echo "cached: $cache"
else
  mirror="$(scripts/debian-mirror.py)" ||
    die "no apt source of Debian 12 (bookworm, main) in /etc/apt/sources.list or sources.list.d"
  echo "making $cache with debootstrap from $mirror (a few minutes, once)"
  made=$SECONDS
  make_cached_root "$cache" "$run/debootstrap.log" make_root "$mirror" ||
    die "debootstrap failed (above)"
  echo "made in $((SECONDS - made)) s"
fi
flock -u 8
exec 8>&-

# What the container reads, bound read-only at /vt.
stage="$run/stage"
mkdir -p "$stage" "$run/upper" "$run/work" "$run/merged"
cp "$deb" "$stage/srvveltramonde.deb"
cp database/sql/host_schema.sql demo/demo_data.sql scripts/ftp/ftp_server.py "$stage/"
chmod -R a+rX "$stage"

phase "Booting it"
# In a mount namespace of its own: the overlay, and a tmpfs over /run, where
# systemd-nspawn keeps its locks and mount propagation directories.
# shellcheck disable=SC2016 # expanded by that bash
unshare -m --propagation private -- bash -c '
  set -e
  mount -t tmpfs -o mode=0755 tmpfs /run
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/merged"
  exec systemd-nspawn --quiet -D "$2/merged" -M veltramonde-live -b --keep-unit \
    --private-network --register=no --console=read-only --bind-ro="$2/stage:/vt"
' live "$cache" "$run" >"$run/boot.log" 2>&1 </dev/null &
nspawn_pid=$!

cannot_boot() {
  echo "--- the container's console:" >&2
  tail -n 40 "$run/boot.log" >&2 || true
  die "this machine cannot boot the container: $*"
}
for _ in $(seq 1 200); do
  kill -0 "$nspawn_pid" 2>/dev/null || cannot_boot "systemd-nspawn ended"
  for pid in $(pgrep -P "$nspawn_pid" || true); do
    if [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$pid/status" 2>/dev/null)" = 1 ]; then leader=$pid; fi
  done
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || cannot_boot "no PID 1 in the container after 20 s"

# Runs a command in the container, as root, with a clean environment.
ct() {
  nsenter -t "$leader" -a -- env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}

# Until its systemd answers, then until it has booted.
deadline=$((SECONDS + 180))
while :; do
  state="$(timeout 60 nsenter -t "$leader" -a -- systemctl is-system-running --wait 2>&1 || true)"
  case "$state" in running | degraded) break ;; esac
  kill -0 "$nspawn_pid" 2>/dev/null || cannot_boot "systemd-nspawn ended"
  [ $SECONDS -lt $deadline ] || cannot_boot "its system state is '$state' after 180 s"
  sleep 1
done
case "$state" in
  running) pass "the container booted: $(ct systemctl --version | head -n 1) as PID 1" ;;
  degraded)
    fail "the container booted with failed units: $(ct systemctl --failed --plain --no-legend | tr '\n' ' ')"
    ;;
esac
expect "the container's Firebird server runs as its system service" \
  "$(ct systemctl is-active firebird3.0.service)" active

# --- The helpers that look inside --------------------------------------------

# shellcheck disable=SC2016 # expanded in the container
password="$(ct sh -c '. /etc/firebird/3.0/SYSDBA.password && printf %s "$ISC_PASSWORD"')"
sql() { ct isql-fb -q -b -ch UTF8 -user SYSDBA -password "$password" "localhost:$database" "$@"; }
# The first value that a query returns.
sql_value() { printf 'SET HEADING OFF;\n%s\n' "$1" | sql | awk 'NF { $1 = $1; print; exit }'; }
prop() { ct systemctl show -p "$1" --value "$unit"; }
status_field() { ct jq -r ".$1 // empty" "$dir/Veltramonde.status" 2>/dev/null || true; }
stat_of() { ct stat -c '%U:%G %a' -- "$1" 2>/dev/null || echo missing; }

# The cycles' journal entries (those with OUTCOME), of the service and of
# -once: "count", or entry N (0 the first, -1 the last) as NAME=value lines,
# CR and LF shown as <CR> and <LF>.
cat >"$run/entries.py" <<'PY'
import json, sys
entries = []
for line in sys.stdin:
    entry = json.loads(line)
    if "OUTCOME" in entry:
        entries.append(entry)
if sys.argv[1] == "count":
    print(len(entries))
    sys.exit(0)
for name, value in sorted(entries[int(sys.argv[1])].items()):
    if isinstance(value, list) and all(isinstance(b, int) for b in value):
        value = bytes(value).decode("utf-8", "replace")
    elif isinstance(value, list):
        value = " | ".join(map(str, value))
    print(name + "=" + str(value).replace("\r", "<CR>").replace("\n", "<LF>"))
PY
entries() {
  ct journalctl -o json --no-pager "_EXE=$dir/srvveltramonde" | /usr/bin/python3 "$run/entries.py" "$@"
}
entry_count() { entries count; }
# FIELD of the entry text $entry.
field() { sed -n "s/^$1=//p" <<<"$entry"; }
# Waits up to $1 s for more than $2 entries; leaves the last in $entry.
wait_entry() {
  local deadline=$((SECONDS + $1))
  while [ "$(entry_count)" -le "$2" ]; do
    if [ $SECONDS -ge $deadline ]; then
      fail "no new cycle entry in the journal within $1 s"
      entry=
      return 1
    fi
    sleep 0.5
  done
  entry="$(entries -1)"
}
hup() { ct systemctl kill --kill-who=main -s SIGHUP "$unit"; }
# A cycle now (SIGHUP); waits for its entry.
cycle_now() {
  local n
  n="$(entry_count)"
  hup
  wait_entry 60 "$n"
}
# (Re)starts the FTP receiver on 127.0.0.1:$ftp_port, reading an upload at
# no more than $1 bytes a second when $1 is given.
start_receiver() {
  ct systemctl stop vt-ftp-receiver.service 2>/dev/null || true
  ct mkdir -p "$ftp_root"
  ct systemd-run --quiet --collect --unit=vt-ftp-receiver /usr/bin/python3 /vt/ftp_server.py \
    --root "$ftp_root" --port "$ftp_port" ${1:+--read-limit "$1"}
  for _ in $(seq 1 100); do
    ct bash -c "exec 3<>/dev/tcp/127.0.0.1/$ftp_port" 2>/dev/null && return 0
    sleep 0.1
  done
  die "the FTP receiver did not start: $(ct journalctl -u vt-ftp-receiver.service --no-pager | tail -n 5)"
}
# Writes the settings file as the README says, with SenhaPrincipal $1.
write_settings() {
  printf '[Tarvesk]\nServidor=localhost\nCaminho=%s\nSenhaPrincipal=%s\n\n[Veltramonde]\nHostFTP=127.0.0.1\nPortaFTP=%s\n' \
    "$database" "$1" "$ftp_port" |
    ct sh -c "cat >/root/Tarvesk.ini && install -m 0640 -g $account /root/Tarvesk.ini $dir/Tarvesk.ini && rm /root/Tarvesk.ini"
}
# Sets the last exported day to $1.
set_last_exported_day() {
  printf "UPDATE PADRAO SET VELTRAMONDEDATABASE = '%s';\nCOMMIT;\n" "$1" | sql >/dev/null
}
last_exported_day() { sql_value "SELECT CAST(VELTRAMONDEDATABASE AS DATE) FROM PADRAO;"; }
register_rows() { sql_value "SELECT COUNT(*) FROM VELTRAMONDE;"; }
movement_files_left() { ct find "$dir" -maxdepth 1 -name 'Movimentacao_Veltramonde_*' -printf '%f '; }
# Writes a drop-in for the unit with the lines given, reloads and restarts
# it, and runs one cycle at once, so that the scheduled one comes an hour
# later; no arguments: no drop-in.
restart_with() {
  ct rm -rf "/etc/systemd/system/$unit.d"
  if [ $# -gt 0 ]; then
    ct mkdir -p "/etc/systemd/system/$unit.d"
    { echo "[Service]" && printf '%s\n' "$@"; } | ct sh -c "cat >/etc/systemd/system/$unit.d/live-test.conf"
  fi
  ct systemctl daemon-reload
  ct systemctl restart "$unit"
  cycle_now || true
}

# --- Setting up the pharmacy's server ----------------------------------------

phase "The database and the FTP receiver"
printf "CREATE DATABASE 'localhost:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET ISO8859_1;\n" \
  "$database" "$password" | ct isql-fb -q -ch UTF8 >/dev/null
sql -i /vt/host_schema.sql >/dev/null
sql -i /vt/demo_data.sql >/dev/null
start_receiver
# The checks name today and yesterday: near midnight, wait for the new day.
seconds_left=$((86400 - $(ct date +%s) % 86400))
if [ "$seconds_left" -lt 600 ]; then
  echo "waiting $seconds_left s for midnight (UTC in the container)"
  sleep $((seconds_left + 5))
fi
today="$(ct date +%F)"
yesterday="$(ct date -d yesterday +%F)"
first_day="$(ct date -d "$(ct date +%Y-%m-01) -1 month" +%F)"
remote_name="Movimentacao_Veltramonde_12345678000195$today.xml"
echo "today $today; the demonstration's movement runs from $first_day to $yesterday"

phase "Installing the package"
out="$(ct apt-get install -y --no-install-recommends /vt/srvveltramonde.deb 2>&1)" ||
  die "apt-get install failed: $out"
# shellcheck disable=SC2016 # dpkg-query's format
expect_match "apt installs the package" "$(ct dpkg-query -W -f '${Status}' srvveltramonde)" "install ok installed"
expect_match "without a settings file, postinst says to write Tarvesk.ini" "$out" "write $dir/Tarvesk.ini"
expect_match "the service's system user exists" "$(ct getent passwd "$account")" \
  "^$account:x:[0-9]{1,3}:[0-9]+:.*:/nonexistent:/usr/sbin/nologin$"
expect "$dir is root's, for the group $account, sticky" "$(stat_of "$dir")" "root:$account 1770"
expect "the unit is enabled" "$(ct systemctl is-enabled "$unit")" enabled
expect "the unit is not started without a settings file" "$(ct systemctl is-active "$unit" || true)" inactive
account_uid="$(ct id -u "$account")"

write_settings "$password"
out="$(ct runuser -u "$account" -- "$dir/srvveltramonde" -check 2>&1)" && rc=0 || rc=$?
expect "-check as the service's user finds everything working (exit 0)" "$rc" 0
[ "$rc" -eq 0 ] || echo "$out" >&2

phase "The first cycle, a minute after the start"
n="$(entry_count)"
ct systemctl start "$unit"
start_time=$SECONDS
expect "the service is active once started (Type=notify)" "$(ct systemctl is-active "$unit")" active
expect "it runs as $account" "$(ct ps -o user= -p "$(prop MainPID)" | tr -d ' ')" "$account"
wait_entry 120 "$n" || die "the first cycle did not come"
waited=$((SECONDS - start_time))
if [ "$waited" -ge 55 ]; then
  pass "the first cycle came after $waited s"
else
  fail "the first cycle came after $waited s, before the minute"
fi
first_bytes="$(field DOCUMENT_BYTES)"
expect "journal: OUTCOME" "$(field OUTCOME)" exported
expect "journal: PERIOD" "$(field PERIOD)" "$first_day..$yesterday"
expect "journal: REMOTE_NAME" "$(field REMOTE_NAME)" "$remote_name"
expect "journal: DOCUMENT_BYTES is the size received" "$first_bytes" \
  "$(ct stat -c %s "$ftp_root/$remote_name" 2>/dev/null)"
expect_match "journal: PAIRS" "$(field PAIRS)" '^[1-9][0-9]*$'
expect_match "journal: DURATION" "$(field DURATION)" '^[0-9]+\.[0-9]{3}$'
expect "journal: PRIORITY info" "$(field PRIORITY)" 6
expect "journal: the entry is the unit's" "$(field _SYSTEMD_UNIT)" "$unit"
expect "journal: written as $account" "$(field _UID)" "$account_uid"
expect_match "journal: MESSAGE" "$(field MESSAGE)" "^Export cycle: exported $first_day\.\.$yesterday as $remote_name$"
expect "the receiver holds the one document" "$(ct ls -A "$ftp_root" | tr '\n' ' ')" "$remote_name "
expect "one register row" "$(register_rows)" 1
expect "the register row names the file" "$(sql_value 'SELECT NOMEARQUIVO FROM VELTRAMONDE;')" "$remote_name"
expect "the last exported day is yesterday" "$(last_exported_day)" "$yesterday"
expect "status: last_cycle_outcome" "$(status_field last_cycle_outcome)" exported
expect "status: last upload's period" \
  "$(status_field last_upload_first_day)..$(status_field last_upload_last_day)" "$first_day..$yesterday"
expect "status: last_upload_remote_name" "$(status_field last_upload_remote_name)" "$remote_name"
expect "status: last_upload_register_number" "$(status_field last_upload_register_number)" \
  "$(sql_value 'SELECT SEQUENCIAL FROM VELTRAMONDE;')"
expect "status: consecutive_failures" "$(status_field consecutive_failures)" 0
expect "the status file is the service's, 0640" "$(stat_of "$dir/Veltramonde.status")" "$account:$account 640"
expect "no movement file is left beside the program" "$(movement_files_left)" ""
expect "no log entry" "$(stat_of "$dir/Veltramonde.log")" missing
expect_match "STATUS= tells the last cycle, the upload and the next cycle" "$(prop StatusText)" \
  "^Last cycle: exported \(${today}T[0-9:]{8}\); last upload: ${today}T[0-9:]{8}, $first_day\.\.$yesterday; next cycle [0-9-]{10}T[0-9:]{8}$"

phase "SIGHUP: a cycle now; a failed one"
main_pid="$(prop MainPID)"
write_settings "wrong-live-password"
cycle_now || true
expect "journal: OUTCOME of a refused connection" "$(field OUTCOME)" failed
expect "journal: STEP" "$(field STEP)" connection
expect "journal: PRIORITY err" "$(field PRIORITY)" 3
expect_match "journal: REASON names the password that failed" "$(field REASON)" "SenhaPrincipal"
if grep -q "wrong-live-password" <<<"$entry"; then fail "the journal shows the password"; else pass "the journal shows no password"; fi
if newer reason-one-line; then
  expect_match "journal: REASON is one line" "$(field REASON)" '^([^<]|<[^C]|<C[^R])*$'
fi
expect "the service went on (same process after SIGHUP)" "$(prop MainPID)" "$main_pid"
expect "the log is the service's" "$(stat_of "$dir/Veltramonde.log")" "$account:$account 640"
log="$(ct cat "$dir/Veltramonde.log")"
expect_match "the log has the entry" "$log" "SenhaPrincipal"
if grep -q "wrong-live-password" <<<"$log"; then fail "the log shows the password"; else pass "the log shows no password"; fi
expect "status: a failure" "$(status_field last_cycle_outcome) $(status_field last_cycle_failed_step) $(status_field consecutive_failures)" \
  "failed connection 1"
expect "status: the last upload stays" "$(status_field last_upload_remote_name)" "$remote_name"
expect_match "STATUS= tells the failure" "$(prop StatusText)" "^Last cycle: failed at connection "
write_settings "$password"
cycle_now || true
expect "after the settings are right again: nothing to export" "$(field OUTCOME)" "nothing to export"
expect "status: consecutive_failures back to 0" "$(status_field consecutive_failures)" 0

phase "Restart=always after a cycle killed during its upload"
echo "the whole document: $first_bytes bytes"
restart_with "RestartSec=2s"
restarts="$(prop NRestarts)"
rows="$(register_rows)"
set_last_exported_day "$(ct date -d "-8 days" +%F)"
# Today's name already holds the first upload: the receiver keeps only the
# last file of a name, so every later upload today covers the first one's
# days too, the whole document again.
start_receiver $((first_bytes / 60 + 1)) # the upload would take a minute
ct rm -f "$ftp_root/$remote_name"
n="$(entry_count)"
killed_pid="$(prop MainPID)"
hup
for _ in $(seq 1 100); do
  ct test -e "$ftp_root/$remote_name" && break
  sleep 0.2
done
sleep 1
if ct test -e "$ftp_root/$remote_name" && [ "$(entry_count)" = "$n" ]; then
  pass "an upload is under way"
else
  fail "no upload under way (entries: $(entry_count), before: $n)"
fi
ct systemctl kill --kill-who=main -s SIGKILL "$unit"
for _ in $(seq 1 60); do
  pid="$(prop MainPID)"
  [ "$pid" != 0 ] && [ "$pid" != "$killed_pid" ] && [ "$(ct systemctl is-active "$unit")" = active ] && break
  sleep 0.5
done
expect "systemd started the service again (Restart=always)" "$(prop NRestarts)" $((restarts + 1))
pid="$(prop MainPID)"
expect "it is active with a new process" "$(ct systemctl is-active "$unit") $([ "$pid" != "$killed_pid" ] && [ "$pid" != 0 ] && echo new)" "active new"
expect "the killed cycle registered nothing" "$(register_rows)" "$rows"
expect "the killed cycle did not move the last exported day" "$(last_exported_day)" "$(ct date -d "-8 days" +%F)"
if newer interrupted-cycle; then
  for _ in $(seq 1 20); do
    [ "$(status_field last_cycle_outcome)" = failed ] && break
    sleep 0.5
  done
  expect "status at the next start: the killed cycle failed" "$(status_field last_cycle_outcome)" failed
  expect_match "status: its reason" "$(status_field last_cycle_reason)" "[Ii]nterrupted"
  expect_match "status: its step" "$(status_field last_cycle_failed_step)" "."
fi
if newer status-at-start; then
  expect_match "STATUS= at the start tells the last cycle and upload from the status file" \
    "$(prop StatusText)" "^Last cycle: failed.*last upload: $(status_field last_upload_time)"
fi
start_receiver
cycle_now || true
expect "the next cycle exports the killed cycle's period again" "$(field OUTCOME) $(field PERIOD)" \
  "exported $first_day..$yesterday"
expect "the receiver has the whole document" "$(ct stat -c %s "$ftp_root/$remote_name" 2>/dev/null)" \
  "$(field DOCUMENT_BYTES)"
expect "with its register row" "$(register_rows)" $((rows + 1))
expect "the last exported day is yesterday again" "$(last_exported_day)" "$yesterday"
expect "no movement file is left beside the program" "$(movement_files_left)" ""

phase "The watchdog"
restart_with "RestartSec=2s" "WatchdogSec=5s"
expect "the drop-in's watchdog is armed" "$(prop WatchdogUSec)" 5s
main_pid="$(prop MainPID)"
restarts="$(prop NRestarts)"
since="$(ct date '+%F %T')"
sleep 20
expect "idle, the service beats the watchdog (same process after 4 periods)" \
  "$(prop MainPID) $(prop NRestarts)" "$main_pid $restarts"
if newer watchdog-upload; then
  set_last_exported_day "$(ct date -d "-8 days" +%F)"
  start_receiver $((first_bytes / 25 + 1)) # about 25 s (the whole document, as above)
  cycle_now || true
  expect "a throttled upload of several watchdog periods ends exported" "$(field OUTCOME)" exported
  expect_match "it lasted more than two watchdog periods" "$(field DURATION)" '^[1-9][0-9]+\.'
  expect "the same process went on" "$(prop MainPID) $(prop NRestarts)" "$main_pid $restarts"
  start_receiver
fi
if ct journalctl -u "$unit" --since "$since" --no-pager | grep -qi "watchdog timeout"; then
  fail "a watchdog timeout: $(ct journalctl -u "$unit" --since "$since" --no-pager | grep -i watchdog)"
else
  pass "no watchdog timeout"
fi
restart_with

phase "-once"
service_identifier="$(entries 0 | sed -n 's/^SYSLOG_IDENTIFIER=//p')"
n="$(entry_count)"
out="$(ct runuser -u "$account" -- "$dir/srvveltramonde" -once 2>&1)" && rc=0 || rc=$?
expect "-once as $account: exit 0, nothing to export" "$rc: $out" "0: Export cycle: nothing to export"
wait_entry 10 "$n" || true
expect "-once leaves its journal entry" "$(field OUTCOME) $(field _UID)" "nothing to export $account_uid"
expect "-once's entry has the service's SYSLOG_IDENTIFIER" "$(field SYSLOG_IDENTIFIER)" \
  "${service_identifier:-(none)}"
if newer same-identifier; then
  n="$(entry_count)"
  ct runuser -u "$account" -- bash -c "exec -a veltramonde-once $dir/srvveltramonde -once" >/dev/null 2>&1 || true
  wait_entry 10 "$n" || true
  expect "so has the entry of -once started by another name" "$(field SYSLOG_IDENTIFIER)" \
    "${service_identifier:-(none)}"
fi

phase "The package's monitoring check"
check=/usr/bin/srvveltramonde-check-upload
out="$(ct "$check" 2>&1)" && rc=0 || rc=$?
expect "as root" "$rc: $out" "0: OK: last upload 0 h ago"
ct useradd --system --no-create-home --groups "$account" vtmonitor
out="$(ct runuser -u vtmonitor -- "$check" 2>&1)" && rc=0 || rc=$?
expect "as a member of the group $account" "$rc: $out" "0: OK: last upload 0 h ago"
out="$(ct runuser -u nobody -- "$check" 2>&1)" && rc=0 || rc=$?
expect_match "as anyone else: UNKNOWN, cannot read" "$rc: $out" "^3: UNKNOWN: cannot read the status file .*Permission denied"

phase "root's -once"
out="$(ct "$dir/srvveltramonde" -once 2>"$run/once-stderr")" && rc=0 || rc=$?
expect "-once as root: exit 0, nothing to export" "$rc: $out" "0: Export cycle: nothing to export"
expect_match "-once as root says it runs the cycle as the service's user" "$(cat "$run/once-stderr")" \
  "as the service's user \"$account\""
if newer root-once; then
  expect "root's -once leaves no file of root's beside the program but the settings" \
    "$(ct find "$dir" -mindepth 1 -maxdepth 1 -user root ! -iname tarvesk.ini ! -name srvveltramonde -printf '%f ')" ""
  since="$(ct date '+%F %T')"
  cycle_now || true
  expect "the service's next cycle" "$(field OUTCOME) $(field _SYSTEMD_UNIT)" "nothing to export $unit"
  expect "rewrites the status file" "$(stat_of "$dir/Veltramonde.status")" "$account:$account 640"
  expect "with no failure of its own" \
    "$(ct journalctl -u "$unit" --since "$since" --no-pager -p warning | grep -v '^-- ' | tr '\n' ' ')" ""
fi

phase "An upgrade over a link that the service's account planted"
shadow="$(stat_of /etc/shadow)"
ct runuser -u "$account" -- sh -c "rm -f $dir/Veltramonde.log && ln -s /etc/shadow $dir/Veltramonde.log"
out="$(ct apt-get install -y --reinstall /vt/srvveltramonde.deb 2>&1)" && rc=0 || rc=$?
expect "apt reinstalls the package" "$rc" 0
expect "/etc/shadow is as it was" "$(stat_of /etc/shadow)" "$shadow"
expect "the link is left as it is" "$(ct find "$dir/Veltramonde.log" -maxdepth 0 -type l -user "$account" -printf '%l')" \
  /etc/shadow
expect "the service runs again after the upgrade" "$(ct systemctl is-active "$unit")" active
expect "the upgrade gave the service back what root's -once left to root" \
  "$(ct find "$dir" -mindepth 1 -maxdepth 1 -user root ! -iname tarvesk.ini ! -name srvveltramonde -printf '%f ')" ""
ct rm -f "$dir/Veltramonde.log"

phase "apt remove, apt purge"
out="$(ct apt-get remove -y srvveltramonde 2>&1)" && rc=0 || rc=$?
expect "apt removes the package" "$rc" 0
expect "the service is stopped" "$(ct systemctl is-active "$unit" || true)" inactive
expect "the program is gone" "$(stat_of "$dir/srvveltramonde")" missing
expect "the settings file and the status file stay" \
  "$(ct find "$dir" -maxdepth 1 \( -name Tarvesk.ini -o -name Veltramonde.status \) -printf '%f ' | tr ' ' '\n' | sort | paste -sd' ')" \
  "Tarvesk.ini Veltramonde.status"
# Leftovers of a crash, and a link where the cycle lock was.
ct runuser -u "$account" -- sh -c "cd $dir && touch Veltramonde.status.77.tmp $remote_name $remote_name.77.tmp &&
  rm -f Veltramonde.lock && ln -s /etc/passwd Veltramonde.lock"
passwd_state="$(stat_of /etc/passwd)"
out="$(ct apt-get purge -y srvveltramonde 2>&1)" && rc=0 || rc=$?
expect "apt purges the package" "$rc" 0
expect "purge leaves only the settings file" "$(ct ls -A "$dir" | tr '\n' ' ')" "Tarvesk.ini "
expect "/etc/passwd is as it was" "$(stat_of /etc/passwd)" "$passwd_state"
expect "the unit is gone" \
  "$(ct find /lib/systemd/system /etc/systemd/system -name "$unit" -printf '%p ')" ""
expect "the user stays" "$(ct id -u "$account")" "$account_uid"

phase "Done"
echo "took $((SECONDS - started)) s (VT_LIVE_EXPECT_NEW=${VT_LIVE_EXPECT_NEW:-1})"
echo "live-systemd-test: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
