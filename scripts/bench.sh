#!/usr/bin/env bash
# The export's benchmark: prints one table from one run.
#
#   scripts/bench.sh [--quick] [--rounds N] [--no-firebird4]
#
# On generated host databases (scripts/bench/generate-host.sh: a month of a
# large pharmacy, and a year of it) it measures
#   - our `-export FIRST LAST FILE` of the month: wall time, pairs per
#     second, statements executed (counted by a Firebird trace session in an
#     extra, untimed run), round trips (counted by an LD_PRELOAD shim in front
#     of the client library's send() and recv(): a receive that follows a
#     send), peak resident memory, client and server CPU time;
#   - the same work by a Perl DBI peer (bench/peer.pl) and by the per-pair
#     floor (bench_floor pairs), in paired rounds that alternate the order
#     with ours; the figures are the medians of the rounds, the ratios the
#     medians of each round's ratio;
#   - the set-based floor: one statement computing the same sums (bench_floor
#     set), with the statement's own time;
#   - growth: ours on 7 and 15 days of the month, the month, and the year;
#   - idle cost: CPU seconds and resident memory of `-run` while it waits for
#     its first cycle (57 s of the minute before it).
#   - on a Firebird 4.0 server: ours (through this machine's 3.0 client) and
#     the peer on the same month, generated on that server, in paired rounds
#     as above (the floors run on 3.0 only), beside the 3.0 figures; ours'
#     document must be the one it wrote from the 3.0 server, the peer's
#     totals the ones it read there.
# --quick: one round and no year. --rounds N: N paired rounds (default 5).
# --no-firebird4: no 4.0 part. The 4.0 part (the month's generation, one
# warm-up export, the rounds) adds 1.5 to 2.5 minutes to --quick and 5 to 10
# to the five rounds on a shared 2-core machine, and a few minutes once when
# the 4.0 root (scripts/firebird4-root.sh) is not made yet.
#
# It runs its own Firebird servers (scripts/firebird-private.sh, free ports
# from $VT_BENCH_PORT up, default 3391, a password of its own; the 4.0 one
# only for its part) and a copy of the service binary with a Tarvesk.ini
# beside it; the servers are stopped and the run's directory removed at the
# end, whatever happens. The 3.0 server's generated databases are kept in
# $VT_BENCH_CACHE (default /var/tmp/veltramonde-bench), named by scale,
# server version and generator version, and built again only when the
# generator or the host schema changes. The 4.0 server opens only files in
# its own directory (and not the 3.0 server's ODS 12 files): its month is
# generated there each run (a few seconds) and goes with the run's directory.
# Installs what it needs from Debian's packages. Run as root from anywhere;
# builds in $VT_BENCH_BUILD (default build/ in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

rounds=5
with_year=1
with_fb4=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) rounds=1 with_year=0 ;;
    --rounds)
      shift
      [[ "${1:-}" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --rounds takes a number" >&2; exit 2; }
      rounds=$1
      ;;
    --no-firebird4) with_fb4=0 ;;
    *) echo "usage: $0 [--quick] [--rounds N] [--no-firebird4]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "bench: run as root (it installs packages and runs a server)" >&2; exit 1; }

say() { printf 'bench: %s\n' "$*" >&2; }

# --- What it needs -----------------------------------------------------------
scripts/install-deps.sh
extra=()
for p in libdbd-firebird-perl time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || extra+=("$p")
done
if [ ${#extra[@]} -gt 0 ]; then
  say "installing ${extra[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${extra[@]}" >/dev/null
fi

build="${VT_BENCH_BUILD:-$root/build}"
say "building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target srvveltramonde bench_floor vt_socket_counter >/dev/null
floor_bin="$build/bench/bench_floor"
counter_lib="$build/bench/libvt_socket_counter.so"

# --- Its own server and directories ------------------------------------------
cache="${VT_BENCH_CACHE:-/var/tmp/veltramonde-bench}"
install -d -o firebird -g firebird -m 0755 "$cache"
run="$(mktemp -d "$cache/run.XXXXXX")"
chmod 0755 "$run"
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port="${VT_BENCH_PORT:-3391}"
[[ "$port" =~ ^[1-9][0-9]*$ ]] || { echo "bench: VT_BENCH_PORT is not a port number" >&2; exit 2; }
while port_answers "$port"; do port=$((port + 1)); done
server="127.0.0.1/$port"
# SYSDBA's password, for the server and for the tools that read it from the
# environment (generate-host.sh, peer.pl).
VT_FB_PASSWORD="$(od -An -tx1 -N9 /dev/urandom | tr -d ' \n')"
export VT_FB_PASSWORD
idle_pid=""
port4=""
trace_name="vtbench-$$"

# Stops this run's trace session, if one runs.
stop_trace() {
  local id
  id="$(fbtracemgr -se "$server:service_mgr" -user SYSDBA -password "$VT_FB_PASSWORD" -list |
    awk -v name="$trace_name" '/Session ID/ { id = $3 } $1 == "name:" && $2 == name { print id }')"
  [ -z "$id" ] || fbtracemgr -se "$server:service_mgr" -user SYSDBA -password "$VT_FB_PASSWORD" \
    -stop -id "$id"
}

cleanup() {
  set +e
  if [ -n "$idle_pid" ] && [ -d "/proc/$idle_pid" ]; then kill -INT "$idle_pid"; wait "$idle_pid"; fi
  stop_trace >/dev/null 2>&1
  scripts/firebird-private.sh stop "$port" "$run/server" >/dev/null
  [ -z "$port4" ] || VT_FB_VERSION=4.0 scripts/firebird-private.sh stop "$port4" "$run/server4" >/dev/null
  rm -rf "$run"
}
trap cleanup EXIT

scripts/firebird-private.sh start "$port" "$run/server" "$VT_FB_PASSWORD" >/dev/null
ticks="$(getconf CLK_TCK)"
# The server that the measured commands talk to: its port and process (the
# 3.0 server, and the 4.0 one during its part).
db_port=$port
db_pid="$(cat "$run/server/pid")"

# Generates the database of scale $1 as file $3 on the server "127.0.0.1/PORT" $2.
generate() {
  local started=$SECONDS
  rm -f "$3"
  scripts/bench/generate-host.sh "$1" "$2" "$3" >&2
  say "generated in $((SECONDS - started)) s"
}

# The 3.0 server's database of scale $1, from the cache or generated now.
database_of() {
  local scale=$1 version path
  version="$(scripts/bench/generate-host.sh --version)"
  path="$cache/$scale-fb3.0-$version.fdb"
  if [ ! -f "$path" ]; then
    find "$cache" -maxdepth 1 -name "$scale-*.fdb" -delete
    say "generating the $scale database (once; kept as $path)"
    generate "$scale" "$server" "$path.tmp"
    mv "$path.tmp" "$path"
  fi
  echo "$path"
}

# "3.0.11 (ODS 12.0)": the engine version of server $1 and the structure of
# its database $2.
server_version() {
  isql-fb -q -user SYSDBA -password "$VT_FB_PASSWORD" "$1:$2" <<'EOF' |
SET HEADING OFF;
SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') || ' (ODS ' || MON$ODS_MAJOR || '.' ||
  MON$ODS_MINOR || ')' FROM MON$DATABASE;
EOF
    sed -n 's/^\([0-9][^ ]* (ODS [0-9.]*)\) *$/\1/p'
}

month_db="$(database_of month)"
read -r month_first month_last < <(scripts/bench/generate-host.sh --period month)
if [ "$with_year" -eq 1 ]; then
  year_db="$(database_of year)"
  read -r year_first year_last < <(scripts/bench/generate-host.sh --period year)
fi

# The service's copy: its settings name the benchmark's server and database.
install -d "$run/ours" "$run/idle"
cp "$build/srvveltramonde" "$run/ours/"
cp "$build/srvveltramonde" "$run/idle/"
settings() {
  printf '[Tarvesk]\nServidor=127.0.0.1\nCaminho=%s\nSenhaPrincipal=%s\n[Veltramonde]\nPortaBanco=%s\n' \
    "$1" "$VT_FB_PASSWORD" "$db_port" >"$run/ours/Tarvesk.ini"
}
# The idle copy's settings name another computer: should a cycle come, it
# would end at the server check.
printf '[Tarvesk]\nServidor=outro-computador\n' >"$run/idle/Tarvesk.ini"

# --- Measuring ---------------------------------------------------------------
results="$run/results.tsv"
: >"$results"

server_cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$db_pid/stat"; }

# measure KIND LABEL ROUND COMMAND...: runs COMMAND under /usr/bin/time and
# the round-trip counter and appends one line to the results: kind, label,
# round, pairs, wall s, user s, sys s, peak RSS KB, server CPU s, round
# trips, statements. Pairs and statements come from the command's "name="
# lines; for the service, pairs are the <produto> elements of its document,
# which is kept as doc-LABEL.xml (the last of the label's runs).
measure() {
  local kind=$1 label=$2 round=$3
  shift 3
  rm -f "$run/sockets" "$run/out" "$run/doc.xml"
  local before after pairs trips statements wall user sys rss
  before="$(server_cpu)"
  /usr/bin/time -f '%e %U %S %M' -o "$run/time" \
    env LD_PRELOAD="$counter_lib" VT_SOCKET_COUNTS="$run/sockets" "$@" >"$run/out"
  after="$(server_cpu)"
  if [ -f "$run/doc.xml" ]; then
    pairs="$(grep -o '<produto>' "$run/doc.xml" | wc -l)"
    mv -f "$run/doc.xml" "$run/doc-$label.xml"
  else
    pairs="$(sed -n 's/^pairs=//p' "$run/out")"
  fi
  statements="$(sed -n 's/^statements=//p' "$run/out")"
  trips="$(sed -n 's/.*round_trips=\([0-9]*\).*/\1/p' "$run/sockets" | tail -n 1)"
  read -r wall user sys rss <"$run/time"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$label" "$round" "$pairs" \
    "$wall" "$user" "$sys" "$rss" \
    "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", b - a }')" "${trips:-0}" \
    "${statements:--}" >>"$results"
  say "$(printf '%-5s %-5s round %s: %s pairs, %s s' "$kind" "$label" "$round" "$pairs" "$wall")"
}

# The command line of WHO (ours, peer, floor, set) for FIRST LAST DATABASE.
command_of() {
  case "$1" in
    ours) cmd=("$run/ours/srvveltramonde" -export "$2" "$3" "$run/doc.xml") ;;
    peer) cmd=(perl "$root/bench/peer.pl" 127.0.0.1 "$db_port" "$4" "$2" "$3") ;;
    floor) cmd=("$floor_bin" pairs "$server:$4" "$2" "$3") ;;
    set) cmd=("$floor_bin" set "$server:$4" "$2" "$3") ;;
  esac
}
run_plain() {
  command_of "$@"
  "${cmd[@]}"
}
run_measured() {
  local label=$1 round=$2
  shift 2
  command_of "$@"
  measure "$1" "$label" "$round" "${cmd[@]}"
}

settings "$month_db"
say "warming the server up and checking that the peer and the floors agree"
run_plain floor "$month_first" "$month_last" "$month_db" >"$run/floor.totals"
floor_set="$(run_plain set "$month_first" "$month_last" "$month_db")"
run_plain peer "$month_first" "$month_last" "$month_db" >"$run/peer.totals"
grep -v '^seconds=' "$run/floor.totals" >"$run/a"
echo "$floor_set" | grep -v -e '^seconds=' -e '^statements=' >"$run/b"
grep -v -e '^seconds=' -e '^statements=' "$run/a" >"$run/a2"
grep -v '^seconds=' "$run/peer.totals" >"$run/c"
if ! cmp -s "$run/a" "$run/c" || ! cmp -s "$run/a2" "$run/b"; then
  say "the floors and the peer disagree on the month's totals:"
  paste "$run/a" "$run/c" "$run/b" >&2
  exit 1
fi
month_pairs="$(sed -n 's/^pairs=//p' "$run/floor.totals")"
month_statements="$(sed -n 's/^statements=//p' "$run/floor.totals")"
fb3_server="$(server_version "$server" "$month_db")"

# The whole machine's busy and idle time (all CPUs, clock ticks), to tell how
# much of it other processes took while the rounds ran.
machine_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8 + $9, $5 + $6 }' /proc/stat; }
read -r busy0 idle0 < <(machine_ticks)
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="ours peer floor"; else order="floor peer ours"; fi
  for who in $order; do
    run_measured month "$round" "$who" "$month_first" "$month_last" "$month_db"
  done
done
read -r busy1 idle1 < <(machine_ticks)
for round in 1 2 3; do
  run_measured month "$round" set "$month_first" "$month_last" "$month_db"
  sed -n 's/^seconds=//p' "$run/out" >>"$run/set.seconds"
done

# Document $1 without the day it was made.
undated() { sed 's|<dataEnvi>[0-9]*</dataEnvi>||' "$1"; }

# --- The same month on a Firebird 4.0 server ---------------------------------
fb4_server=""
busy4=0 idle4=0
if [ "$with_fb4" -eq 1 ]; then
  fb4_started=$SECONDS
  port4=$((port + 1))
  while port_answers "$port4"; do port4=$((port4 + 1)); done
  say "starting a Firebird 4.0 server on 127.0.0.1:$port4"
  VT_FB_VERSION=4.0 scripts/firebird-private.sh start "$port4" "$run/server4" "$VT_FB_PASSWORD" \
    >/dev/null
  server4="127.0.0.1/$port4"
  month4_db="$run/server4/data/month.fdb"
  say "generating the month on the Firebird 4.0 server (in its own directory, each run)"
  generate month "$server4" "$month4_db"
  fb4_server="$(server_version "$server4" "$month4_db")"
  db_port=$port4
  db_pid="$(cat "$run/server4/pid")"
  settings "$month4_db"
  say "warming the 4.0 server up and checking that ours writes the document it wrote from 3.0"
  run_plain ours "$month_first" "$month_last" "$month4_db" >/dev/null
  if ! cmp <(undated "$run/doc.xml") <(undated "$run/doc-month.xml") >"$run/cmp"; then
    say "ours wrote another document from the 4.0 server than from the 3.0 server" \
      "($(sed 's/.*differ: //' "$run/cmp"))"
    exit 1
  fi
  read -r busy4_0 idle4_0 < <(machine_ticks)
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="ours peer"; else order="peer ours"; fi
    for who in $order; do
      run_measured month-4.0 "$round" "$who" "$month_first" "$month_last" "$month4_db"
      if [ "$who" = peer ] && ! cmp -s "$run/c" <(grep -v '^seconds=' "$run/out"); then
        say "the peer read other totals from the 4.0 server than from the 3.0 server:"
        paste "$run/c" <(grep -v '^seconds=' "$run/out") >&2
        exit 1
      fi
    done
  done
  read -r busy4_1 idle4_1 < <(machine_ticks)
  busy4=$((busy4_1 - busy4_0)) idle4=$((idle4_1 - idle4_0))
  VT_FB_VERSION=4.0 scripts/firebird-private.sh stop "$port4" "$run/server4" >/dev/null
  rm -rf "$run/server4"
  port4=""
  db_port=$port
  db_pid="$(cat "$run/server/pid")"
  settings "$month_db"
  say "the Firebird 4.0 part took $((SECONDS - fb4_started)) s"
fi

# Idle cost, while the growth runs go on: CPU and memory of -run between 2 s
# and 59 s after its start (its first cycle comes at 60 s).
"$run/idle/srvveltramonde" -run >/dev/null 2>&1 &
idle_pid=$!
# CPU seconds (all threads, from the scheduler's nanosecond counts), context
# switches (wake-ups), peak and current resident memory (KB) of the idle copy.
idle_probe() {
  local task run_ns=0 switches=0 ns
  for task in /proc/"$idle_pid"/task/*; do
    read -r ns _ <"$task/schedstat"
    run_ns=$((run_ns + ns))
    switches=$((switches + $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$task/status")))
  done
  echo "$(awk -v n="$run_ns" 'BEGIN { printf "%.6f", n / 1e9 }') $switches" \
    "$(awk '/^VmHWM/ { h = $2 } /^VmRSS/ { r = $2 } END { print h, r }' "/proc/$idle_pid/status")"
}
sleep 2
read -r idle_cpu0 idle_switches0 _ idle_rss0 < <(idle_probe)
idle_started=$SECONDS

for days in 7 15; do
  last="$(date -u -d "$month_first + $((days - 1)) days" +%F)"
  run_measured "${days}d" 1 ours "$month_first" "$last" "$month_db"
done
if [ "$with_year" -eq 1 ]; then
  settings "$year_db"
  run_measured year 1 ours "$year_first" "$year_last" "$year_db"
  run_measured year 1 floor "$year_first" "$year_last" "$year_db"
  run_measured year 1 set "$year_first" "$year_last" "$year_db"
  sed -n 's/^seconds=//p' "$run/out" >"$run/set-year.seconds"
  settings "$month_db"
fi

# Statements executed and prepared by ours, counted by a trace session of
# the server in one more run of the month (the trace slows it: not timed).
cat >"$run/trace.conf" <<EOF
database
{
  enabled = true
  log_statement_prepare = true
  log_statement_finish = true
  time_threshold = 0
  max_sql_length = 16
}
EOF
fbtracemgr -se "$server:service_mgr" -user SYSDBA -password "$VT_FB_PASSWORD" -start \
  -name "$trace_name" -config "$run/trace.conf" | awk '
  /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T/ { event = $NF; line = 0; next }
  { line++ }
  line <= 3 && /srvveltramonde:[0-9]+[[:space:]]*$/ { count[event]++ }
  /suspended/ { suspended = 1 }
  END { printf "%d %d %d\n", count["EXECUTE_STATEMENT_FINISH"], count["PREPARE_STATEMENT"], suspended }
' >"$run/trace.counts" &
trace_pid=$!
sleep 1
run_plain ours "$month_first" "$month_last" "$month_db" >/dev/null
sleep 1
stop_trace >/dev/null
wait "$trace_pid" || true
read -r traced_executed traced_prepared trace_suspended <"$run/trace.counts"

# The rest of the idle minute.
while [ $((SECONDS - idle_started)) -lt 57 ]; do sleep 1; done
read -r idle_cpu1 idle_switches1 idle_hwm idle_rss1 < <(idle_probe)
kill -INT "$idle_pid"
wait "$idle_pid" || true
idle_pid=""

python3 scripts/bench/report.py "$results" <<EOF
month_first=$month_first
month_last=$month_last
month_pairs=$month_pairs
floor_statements=$month_statements
rounds=$rounds
machine_busy_s=$(awk -v a="$busy0" -v b="$busy1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
machine_idle_s=$(awk -v a="$idle0" -v b="$idle1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
fb3_server=$fb3_server
fb4_server=$fb4_server
machine4_busy_s=$(awk -v a="$busy4" -v t="$ticks" 'BEGIN { printf "%.2f", a / t }')
machine4_idle_s=$(awk -v a="$idle4" -v t="$ticks" 'BEGIN { printf "%.2f", a / t }')
set_seconds=$(sort -n "$run/set.seconds" | sed -n '2p')
set_year_seconds=$(cat "$run/set-year.seconds" 2>/dev/null || true)
traced_executed=$traced_executed
traced_prepared=$traced_prepared
trace_suspended=$trace_suspended
idle_cpu=$(awk -v a="$idle_cpu0" -v b="$idle_cpu1" 'BEGIN { printf "%.6f", b - a }')
idle_wakeups=$((idle_switches1 - idle_switches0))
idle_seconds=57
idle_rss_kb=$idle_rss1
idle_rss_start_kb=$idle_rss0
idle_hwm_kb=$idle_hwm
EOF
