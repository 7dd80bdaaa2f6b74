#!/usr/bin/env bash
# Tests the monitoring check srvveltramonde-check-upload against a table of
# status files: what it prints and its exit code for a recent upload, an old
# one, none yet, a status file that is missing or cannot be read, and one
# that is not the service's; and what it says when jq is missing.
#
# Usage: check_upload_test.sh CHECK
set -euo pipefail
check=$1
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
now=$(date +%s)
hours_ago() { echo $((now - $1 * 3600 - 60)); }

# name | status file's text ("-" for no file, "/" for a directory in its
# place) | exit code | the line printed (an extended regular expression).
cases=(
  "recent upload|{\"last_upload_unix_time\": $(hours_ago 1), \"last_cycle_outcome\": \"exported\", \"last_cycle_failed_step\": \"\", \"last_cycle_reason\": \"\"}|0|^OK: last upload 1 h ago$"
  "upload 25 h ago|{\"last_upload_unix_time\": $(hours_ago 25), \"last_cycle_outcome\": \"failed\", \"last_cycle_failed_step\": \"connection\"}|0|^OK: last upload 25 h ago$"
  "old upload, the last cycle failed|{\"last_upload_unix_time\": $(hours_ago 27), \"last_cycle_outcome\": \"failed\", \"last_cycle_failed_step\": \"upload\", \"last_cycle_reason\": \"The FTP server refused the file.\\nCheck the receiver.\"}|2|^CRITICAL: no upload for 27 h; last cycle: failed at upload: The FTP server refused the file.; Check the receiver.$"
  "no upload yet|{\"last_cycle_outcome\": \"nothing to export\", \"last_cycle_failed_step\": \"\", \"last_cycle_reason\": \"\", \"consecutive_failures\": 0}|2|^CRITICAL: no upload recorded yet; last cycle: nothing to export$"
  "no cycle yet|{}|2|^CRITICAL: no upload recorded yet; last cycle: none yet$"
  "missing|-|3|^UNKNOWN: cannot read the status file \(cat: .*: No such file or directory\); run this check as root or as a member of the group veltramonde$"
  "a directory in its place|/|3|^UNKNOWN: cannot read the status file \(cat: .*: Is a directory\)"
  "not JSON|<html>busy</html>|3|^UNKNOWN: .*/status is not the service's status file$"
  "empty||3|^UNKNOWN: .*/status is not the service's status file$"
  "JSON, not an object|[1, 2]|3|^UNKNOWN: .*/status is not the service's status file$"
  "upload time not a number|{\"last_upload_unix_time\": \"yesterday\"}|3|^UNKNOWN: .*/status is not the service's status file$"
)

# run NAME EXPECTED_CODE EXPECTED_LINE COMMAND...
run() {
  local name=$1 code=$2 line=$3
  shift 3
  local out rc
  out="$("$@" 2>&1)" && rc=0 || rc=$?
  if [ "$rc" != "$code" ] || ! grep -qE -- "$line" <<<"$out" || [ "$(wc -l <<<"$out")" != 1 ]; then
    echo "FAILED: $name: expected exit $code and one line matching $line; got exit $rc:" >&2
    printf '%s\n' "$out" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name: $rc $out"
  fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name text code line <<<"$entry"
  dir="$scratch/$name"
  mkdir -p "$dir"
  case "$text" in
    -) ;;
    /) mkdir "$dir/status" ;;
    *) printf '%s' "$text" >"$dir/status" ;;
  esac
  run "$name" "$code" "$line" sh "$check" "$dir/status"
done

# Without jq on the PATH: UNKNOWN, saying so, before anything is read.
mkdir "$scratch/bin"
for tool in cat date; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
run "jq missing" 3 '^UNKNOWN: jq is missing, and this check needs it to read .*; install it \(apt install jq\)$' \
  env PATH="$scratch/bin" "$(command -v sh)" "$check" "$scratch/recent upload/status"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) of the monitoring check failed" >&2
  exit 1
fi
echo "the monitoring check answers every case as it should"
