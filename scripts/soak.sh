#!/usr/bin/env bash
# Fault-injection soak: the service runs with -run on a short test schedule
# (a cycle every 2 s) against a generated pharmacy database on a private
# Firebird server and an FTP receiver of its own, while a bounded schedule of
# faults, drawn from a seeded random sequence, hits it at random moments:
#   fb-kill      the database server killed (SIGKILL) and restarted
#   fb-stop      the database server stopped (SIGSTOP) and resumed
#   ftp-kill     the FTP receiver killed and restarted (on a new port)
#   ftp-stall    the FTP receiver stopped (SIGSTOP) and resumed
#   ftp-refuse   the receiver refuses: the configuration row names an account
#                that may not store files, or a wrong password, for a while
#   row-lock     the configuration row locked by an open transaction
#   host-sales   the host commits new sales to an earlier day
#   disk-full    the file system of the executable's directory full (a small
#                tmpfs; skipped with a note where mounting is not allowed)
#   once         "-once" started beside the running service
#   ftp-break    the receiver breaks every upload for a while, part-way (after
#                a random number of bytes) or at its final reply (throwing the
#                file away), while the operator sets the last exported day
#                back a few days, so that uploads replace a file of the same
#                name that holds registered days
#   resend       "-resend" of an earlier day started beside the service (it
#                too replaces today's file)
# The service's clock (libfaketime) moves one day forward every few seconds,
# so that new days keep coming to export.
#
# At the end it checks the invariant: every day from the first exported day
# to the last exported day has a register row whose file the receiver still
# holds, whole (well-formed XML), with that day in it (the receiver keeps,
# like the real one, only the last upload of a name, and a broken upload
# destroys it); no copy at the receiver is still listed as damaged once the
# last cycle succeeded; the last exported day is the end of a registered delivery; no movement
# file is left beside the executable; no log entry that existed at any moment
# was lost; no database or FTP password is in the log, on the service's
# stderr or in -check's output; the log and its lock file, the cycle lock and
# the status file are not readable by others; the FTP command stream holds only the expected file name, although
# the store's tax number in the database is hostile ("../", "/"). It
# prints cycles run, faults injected, days delivered, and the service's file
# descriptors and resident memory at start and end (they must not grow).
#
# Usage: scripts/soak.sh [--seconds N] [--seed N] [--build DIR] [--keep]
#   short (CI):  scripts/soak.sh --seconds 180
#   long:        scripts/soak.sh --seconds 3600 --seed "$RANDOM"
# Needs root (the private Firebird server, the tmpfs) and a built
# DIR/srvveltramonde (default build/). Its server uses VT_SOAK_FB_PORT,
# VT_SOAK_FB_PASSWORD and VT_SOAK_FB_DIR (scripts/test-env.sh); its other
# files live in a fresh directory under /var/tmp. Both are removed at the end
# unless --keep or a check failed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
# shellcheck source=scripts/test-env.sh
. scripts/test-env.sh

seconds=180
seed=1
build=build
keep=
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=yes; shift ;;
    *) echo "usage: $0 [--seconds N] [--seed N] [--build DIR] [--keep]" >&2; exit 2 ;;
  esac
done
program="$repo/$build/srvveltramonde"
[ -x "$program" ] || { echo "soak: $program is not built" >&2; exit 2; }
# libfaketime as the build found it (tests/CMakeLists.txt, for the
# end-to-end scenarios), so that the soak and the tests use the same library.
faketime_lib="$(sed -n 's/^FAKETIME_LIBRARY:[A-Z]*=//p' "$repo/$build/CMakeCache.txt" 2>/dev/null)"
if [ -z "$faketime_lib" ] || [ ! -f "$faketime_lib" ]; then
  echo "soak: the build in $build found no libfaketime (package faketime; run scripts/install-deps.sh and configure again)" >&2
  exit 2
fi

RANDOM=$seed
fb_port=$VT_SOAK_FB_PORT
fb_dir=$VT_SOAK_FB_DIR
fb_password=$VT_SOAK_FB_PASSWORD
ftp_password=segredo
work="$(mktemp -d /var/tmp/vt-soak-XXXXXX)"
chmod 0755 "$work"
run="$work/run"             # the executable's directory
ftp="$work/ftp"             # the receiver
received="$ftp/root"        # what the receiver holds: one file a name, the last upload of it
snapshots="$work/log-snapshots"
mkdir -p "$run" "$snapshots"
database="$fb_dir/data/SOAK_TARVESK.FDB"
clock_file="$work/clock"    # the service's clock: the real one plus N days
echo "+0d" >"$clock_file"
failed=
service_pid=
mounted=

say() { printf 'soak: %s\n' "$*"; }
sql() {
  isql-fb -q -b -ch UTF8 -user SYSDBA -password "$fb_password" "127.0.0.1/$fb_port:$database" "$@"
}
# The soak's own database sessions, counted (also from subshells) so that
# the service's attachments can be told from them.
run_sql() { echo >>"$work/sql-calls"; sql "$@"; }

cleanup() {
  set +e
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid"
    for _ in $(seq 1 600); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$service_pid" 2>/dev/null
  fi
  for pid in "${once_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  [ -s "$ftp/pid" ] && kill -CONT -- "-$(cat "$ftp/pid")" 2>/dev/null
  scripts/ftp/stop-ftp-server.sh "$ftp" >/dev/null 2>&1
  bash scripts/firebird-private.sh stop "$fb_port" "$fb_dir" >/dev/null
  [ -n "$mounted" ] && umount "$run"
  if [ -n "$failed" ] || [ -n "$keep" ]; then
    say "files kept in $work and $fb_dir (its database server's)"
  else
    rm -rf "$work" "$fb_dir"
  fi
}
once_pids=()
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Servers, database, settings ------------------------------------------------

say "seed $seed, ${seconds}s; files in $work"
fb_server() { bash scripts/firebird-private.sh "$1" "$fb_port" "$fb_dir" "$fb_password" >/dev/null; }
fb_server start
rm -f "$database"
printf "CREATE DATABASE '127.0.0.1/%s:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET ISO8859_1;\n" \
  "$fb_port" "$database" "$fb_password" | isql-fb -q -ch UTF8 >/dev/null
run_sql -i database/sql/host_schema.sql
run_sql -i demo/demo_data.sql
# A hostile tax number: only its digits may reach the file name.
run_sql <<'SQL'
UPDATE PADRAO SET CGC = '../12/345678000195';
COMMIT;
SQL

# The executable's directory: a small tmpfs that a fault can fill.
binary_kb=$(( $(stat -c %s "$program") / 1024 ))
if mount -t tmpfs -o "size=$((binary_kb + 2048))k,mode=0755" vt-soak "$run" 2>/dev/null; then
  mounted=yes
else
  say "note: cannot mount a tmpfs here; the disk-full fault is skipped"
fi
install -m 0755 "$program" "$run/srvveltramonde"
strip "$run/srvveltramonde" 2>/dev/null || true

start_ftp() { ftp_port="$(scripts/ftp/start-ftp-server.sh "$ftp")"; }
write_settings() {
  cat >"$run/Tarvesk.ini.new" <<INI
[Tarvesk]
Servidor=localhost
Caminho=$database
SenhaPrincipal=$fb_password

[Veltramonde]
HostFTP=127.0.0.1
PortaFTP=$ftp_port
PortaBanco=$fb_port
INI
  chmod 0640 "$run/Tarvesk.ini.new"
  mv "$run/Tarvesk.ini.new" "$run/Tarvesk.ini"
}
start_ftp
write_settings

snapshot_log() {
  [ -f "$run/Veltramonde.log" ] && cp "$run/Veltramonde.log" "$snapshots/$(date +%s%N)" || true
}
# The service's open files and resident memory (kB), each the least of a few
# samples over two seconds, so that a cycle's own connections, open at one
# moment, do not count; the open files are listed in $work/fds-$1.
resources() {
  local fds=999999 rss=999999999 n r
  for _ in $(seq 1 20); do
    n=$(ls "/proc/$service_pid/fd" 2>/dev/null | wc -l)
    r=$(awk '/^VmRSS/ {print $2}' "/proc/$service_pid/status" 2>/dev/null || echo 0)
    [ "$n" -lt "$fds" ] && { fds=$n; ls -l "/proc/$service_pid/fd" >"$work/fds-$1" 2>/dev/null || true; }
    [ "$r" -lt "$rss" ] && rss=$r
    sleep 0.1
  done
  echo "$fds $rss"
}
attachment_id() {
  run_sql <<<"SET HEADING OFF; SELECT CURRENT_CONNECTION FROM RDB\$DATABASE;" | tr -d ' \n'
}

# --- The service --------------------------------------------------------------

# The service's clock; a program run as "${faked[@]}" PROGRAM ... & is the
# background job itself, so that $! is its process id.
faked=(env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$clock_file" FAKETIME_NO_CACHE=1
  FAKETIME_DONT_FAKE_MONOTONIC=1)
first_attachment=$(attachment_id)
first_sql_calls=$(wc -l <"$work/sql-calls")
SRVVELTRAMONDE_TEST_SCHEDULE=1000,2000 "${faked[@]}" "$run/srvveltramonde" -run \
  >"$work/service.stdout" 2>"$work/service.stderr" &
service_pid=$!
sleep 6
read -r fds_start rss_start < <(resources start)

# --- Faults -------------------------------------------------------------------

faults=(fb-kill fb-stop ftp-kill ftp-stall ftp-refuse row-lock host-sales disk-full once
  ftp-break resend)
declare -A injected
for f in "${faults[@]}"; do injected[$f]=0; done
pause() { sleep "$(( $1 + RANDOM % ($2 - $1 + 1) )).$(( RANDOM % 10 ))"; }
days_forward=0
sales=0

inject() {
  case "$1" in
    fb-kill)
      fb_server kill; pause 1 5; fb_server start ;;
    fb-stop)
      fb_server freeze; pause 1 8; fb_server thaw ;;
    ftp-kill)
      scripts/ftp/stop-ftp-server.sh "$ftp" >/dev/null; pause 1 5
      start_ftp; write_settings ;;
    ftp-stall)
      kill -STOP -- "-$(cat "$ftp/pid")"; pause 1 8; kill -CONT -- "-$(cat "$ftp/pid")" ;;
    ftp-refuse)
      local account="VELTRAMONDEUSUARIOFTP = 'leitor', VELTRAMONDESENHAFTP = 'leitura'"
      [ $((RANDOM % 2)) -eq 0 ] && account="VELTRAMONDESENHAFTP = 'errada'"
      run_sql <<<"UPDATE PADRAO SET $account; COMMIT;"
      pause 2 6
      run_sql <<<"UPDATE PADRAO SET VELTRAMONDEUSUARIOFTP = 'veltramonde', VELTRAMONDESENHAFTP = '$ftp_password'; COMMIT;" ;;
    row-lock)
      local hold=$((2 + RANDOM % 6))
      { echo "SET AUTODDL OFF; UPDATE PADRAO SET VELTRAMONDEATIVAR = VELTRAMONDEATIVAR;"
        sleep "$hold"; echo "ROLLBACK;"; } | run_sql >/dev/null 2>&1 || true ;;
    host-sales)
      # A sale on a day between a month ago and today (of the service's clock).
      local back=$((RANDOM % 30)) venda=$((900000 + sales))
      sales=$((sales + 1))
      run_sql <<SQL >/dev/null
INSERT INTO VENDAS (VENDA, ITEM, DATA, CODIGOPRODUTO, QUANTIDADE, PRECOUNITARIO, PRECOTOTAL, DESCONTO)
  VALUES ($venda, 1, DATEADD($((days_forward - back)) DAY TO CURRENT_DATE), '7896714200012', 1, 3.5, 3.5, 0);
INSERT INTO VENDAS_CONVERTIDA_FP (VENDA, DATA, CODIGOPRODUTO, FORMAPAGAMENTO, QUANTIDADE, PRECOTOTAL, DESCONTO)
  VALUES ($venda, DATEADD($((days_forward - back)) DAY TO CURRENT_DATE), '7896714200012', 'DINHEIRO', 1, 3.5, 0);
COMMIT;
SQL
      ;;
    disk-full)
      [ -n "$mounted" ] || return 1
      dd if=/dev/zero of="$run/filler" bs=4k 2>/dev/null || true
      pause 2 8
      rm -f "$run/filler" ;;
    once)
      "${faked[@]}" "$run/srvveltramonde" -once >>"$work/once.out" 2>&1 &
      once_pids+=($!) ;;
    ftp-break)
      # Once today's file (of the service's clock) holds a registered upload,
      # so that the uploads that follow replace registered days.
      local today registered_today=0
      today=$(date -d "$days_forward days" +%F)
      for _ in 1 2 3 4 5 6; do
        registered_today=$(run_sql <<<"SET HEADING OFF; SELECT COUNT(*) FROM VELTRAMONDE WHERE NOMEARQUIVO LIKE '%$today.xml';" 2>/dev/null | tr -dc 0-9)
        [ "${registered_today:-0}" -gt 0 ] && break
        sleep 1
      done
      local how="always break-after $((RANDOM % 3000))"
      [ $((RANDOM % 3)) -eq 0 ] && how="always fail-final"
      echo "$how" >"$ftp/store-faults.new"
      mv "$ftp/store-faults.new" "$ftp/store-faults"
      run_sql <<SQL >/dev/null
UPDATE PADRAO SET VELTRAMONDEDATABASE = DATEADD(-$((1 + RANDOM % 3)) DAY TO VELTRAMONDEDATABASE)
  WHERE VELTRAMONDEDATABASE IS NOT NULL;
COMMIT;
SQL
      pause 2 6
      rm -f "$ftp/store-faults" ;;
    resend)
      # A day between two and six days before the service's today.
      local day
      day=$(date -d "$((days_forward - 2 - RANDOM % 5)) days" +%F)
      "${faked[@]}" "$run/srvveltramonde" -resend "$day" "$day" >>"$work/once.out" 2>&1 &
      once_pids+=($!) ;;
  esac
}

started=$SECONDS
next_day=$((SECONDS + 8))
while [ $((SECONDS - started)) -lt "$seconds" ]; do
  pause 1 4
  if [ "$SECONDS" -ge "$next_day" ]; then
    days_forward=$((days_forward + 1))
    echo "+${days_forward}d" >"$clock_file"
    next_day=$((SECONDS + 8))
  fi
  fault=${faults[$((RANDOM % ${#faults[@]}))]}
  if inject "$fault"; then injected[$fault]=$((${injected[$fault]} + 1)); fi
  snapshot_log
  kill -0 "$service_pid" 2>/dev/null || { say "the service ended during the soak"; failed=yes; break; }
done

# Let the last day be exported without faults, then stop the service.
sleep 8
read -r fds_end rss_end < <(resources end)
for pid in "${once_pids[@]}"; do wait "$pid" || true; done
# SIGTERM lets a running cycle finish; two minutes is far more than one needs.
kill -TERM "$service_pid"
stopped_in_time=yes
for _ in $(seq 1 1200); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$service_pid" 2>/dev/null; then
  stopped_in_time=
  kill -KILL "$service_pid"
fi
service_status=0
wait "$service_pid" || service_status=$?
service_pid=
snapshot_log
last_attachment=$(attachment_id)

# --- The invariant ----------------------------------------------------------------

fail() { say "FAILED: $*"; failed=yes; }
[ -n "$stopped_in_time" ] || fail "the service did not stop within two minutes of SIGTERM"
[ "$service_status" -eq 0 ] || fail "the service ended with status $service_status"

# Register rows and the last exported day, as YYYY-MM-DD.
registered="$(run_sql <<'SQL'
SET HEADING OFF;
SELECT PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO FROM VELTRAMONDE ORDER BY SEQUENCIAL;
SQL
)"
last_day="$(run_sql <<<"SET HEADING OFF; SELECT VELTRAMONDEDATABASE FROM PADRAO;" | tr -d ' \n')"
# The period of each file the receiver holds now. The receiver keeps only
# the last upload of a name, as the real one does: a registered day counts
# only when the file of its register row still holds it.
declare -A held_first held_final
received_count=0
for f in "$received"/*.xml; do
  [ -e "$f" ] || continue
  received_count=$((received_count + 1))
  held_first[$(basename "$f")]=$(grep -o '<dataInic>[0-9]*</dataInic>' "$f" | tr -dc 0-9)
  held_final[$(basename "$f")]=$(grep -o '<dataFina>[0-9]*</dataFina>' "$f" | tr -dc 0-9)
  xmllint --noout "$f" 2>/dev/null || iconv -f WINDOWS-1252 -t UTF-8 "$f" | xmllint --noout - ||
    fail "$(basename "$f") is not well-formed XML"
done
declare -A covered
registered_count=0
while read -r pi pf name; do
  [ -n "$pi" ] || continue
  registered_count=$((registered_count + 1))
  [ -n "${held_first[$name]:-}" ] || { fail "register row $pi..$pf: the receiver holds no $name"; continue; }
  if [ "${held_first[$name]}" -gt "${pi//-/}" ] || [ "${held_final[$name]}" -lt "${pf//-/}" ]; then
    fail "register row $pi..$pf: the receiver's $name holds only ${held_first[$name]}..${held_final[$name]}"
    continue
  fi
  d=$pi
  while [[ ! "$d" > "$pf" ]]; do covered[$d]=1; d=$(date -d "$d + 1 day" +%F); done
done <<<"$registered"
days_delivered=${#covered[@]}
if [ "$registered_count" -eq 0 ]; then
  fail "nothing was delivered"
else
  first_day=$(printf '%s\n' "${!covered[@]}" | sort | head -1)
  [ -n "$last_day" ] || fail "no last exported day"
  d=$first_day
  while [[ ! "$d" > "$last_day" ]]; do
    [ -n "${covered[$d]:-}" ] || { fail "day $d is not in a registered delivery"; break; }
    d=$(date -d "$d + 1 day" +%F)
  done
  max_registered=$(printf '%s\n' "${!covered[@]}" | sort | tail -1)
  [ "$last_day" = "$max_registered" ] ||
    fail "the last exported day $last_day is not the end of the last delivery $max_registered"
fi

# Every copy that a broken upload damaged was repaired by the last cycles,
# and the last cycle succeeded.
[ ! -e "$run/Veltramonde.damaged" ] ||
  fail "copies at the receiver are still listed as damaged: $(tr '\n' ' ' <"$run/Veltramonde.damaged")"
last_outcome=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("last_cycle_outcome", ""))' \
  "$run/Veltramonde.status" 2>/dev/null || true)
case "$last_outcome" in
  exported | "nothing to export") ;;
  *) fail "the last cycle did not succeed (\"$last_outcome\"): the soak's end proves nothing" ;;
esac
repairs=0
[ -f "$run/Veltramonde.log" ] && repairs=$(grep -c 'Repaired: ' "$run/Veltramonde.log" || true)

# No movement file beside the executable.
leftovers=$(find "$run" -maxdepth 1 -name 'Movimentacao_Veltramonde_*' | wc -l)
[ "$leftovers" -eq 0 ] || fail "$leftovers movement file(s) left beside the executable"

# No log entry lost: every snapshot is where the final log begins
# (scripts/soak/check-log.py).
log="$run/Veltramonde.log"
[ -f "$log" ] && cp "$log" "$work/Veltramonde.log"
lost="$(python3 scripts/soak/check-log.py "$log" "$snapshots")" ||
  fail "log entries of the snapshot $lost were lost"
log_entries=0
[ -f "$log" ] && log_entries=$(grep -c ' - ' "$log" || true)

# Secrets: not in the log, on stderr or in -check's output.
"${faked[@]}" "$run/srvveltramonde" -check >"$work/check.out" 2>&1 || true
for secret in "$fb_password" "$ftp_password" leitura errada; do
  for f in "$log" "$work/service.stderr" "$work/check.out" "$work/once.out"; do
    [ -f "$f" ] || continue
    ! grep -qF -- "$secret" "$f" || fail "a password appears in $(basename "$f")"
  done
done
# Modes of what the service made.
for f in "$log" "$log.lock" "$run/Veltramonde.lock" "$run/Veltramonde.status"; do
  [ -e "$f" ] || continue
  mode=$(stat -c %a "$f")
  [ $((8#$mode & 8#007)) -eq 0 ] || fail "$(basename "$f") is readable by others (mode $mode)"
done
# The FTP command stream: only the expected file name, never the tax number's
# other characters.
if grep -aE '^(STOR|APPE|STOU|DELE|RNFR|RNTO|MKD|CWD|SITE)' "$ftp/commands.log" 2>/dev/null |
  grep -avE '^STOR Movimentacao_Veltramonde_12345678000195[0-9]{4}-[0-9]{2}-[0-9]{2}\.xml$' |
  grep -aq .; then
  fail "unexpected FTP commands: $(grep -aE '^(STOR|APPE|STOU|DELE|RNFR|RNTO|MKD|CWD|SITE)' "$ftp/commands.log" | sort -u | head -3)"
fi

# Resources must not grow. The Firebird client opens its message file
# (firebird.msg) once, at the first error it formats, and keeps it: that one
# is the library's, not a leak.
fds_start=$(grep -- '->' "$work/fds-start" | grep -vc 'firebird.msg$' || true)
fds_end=$(grep -- '->' "$work/fds-end" | grep -vc 'firebird.msg$' || true)
[ "$fds_end" -le "$fds_start" ] || fail "file descriptors grew from $fds_start to $fds_end"
[ "$rss_end" -le $((rss_start * 3 / 2 + 4096)) ] || fail "resident memory grew from $rss_start kB to $rss_end kB"

sql_calls=$(wc -l <"$work/sql-calls")
cycles=$((last_attachment - first_attachment - (sql_calls - first_sql_calls) - ${#once_pids[@]}))
total=0
summary=""
for f in "${faults[@]}"; do total=$((total + ${injected[$f]})); summary+=" $f=${injected[$f]}"; done
cat <<EOF
soak: seed $seed, $((SECONDS - started))s, service clock moved $days_forward day(s)
soak: cycles run (about: the service's database attachments, reconnection attempts included): $cycles
soak: faults injected: $total ($summary )
soak: documents the receiver holds: $received_count; register rows: $registered_count; days delivered: $days_delivered (last exported day $last_day)
soak: log entries: $log_entries; copies at the receiver repaired after a broken upload: $repairs
soak: file descriptors (without the client's message file): start $fds_start, end $fds_end; resident memory: start ${rss_start} kB, end ${rss_end} kB
EOF
if [ -n "$failed" ]; then
  say "the invariant does NOT hold"
  exit 1
fi
say "the invariant holds"
