#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/, built by
# scripts/build-windows.sh) under Wine, with ctest; extra arguments go to
# ctest (scripts/test-windows.sh -R core).
#
# Wine runs in a prefix of its own ($WINEPREFIX, by default
# /var/tmp/veltramonde-windows-wine; see scripts/windows/wine-env.sh),
# created once with wineboot. A Wine server for that prefix stays up for the
# whole run (one start instead of one per program) and is ended at the end,
# whatever the outcome. One run at a time uses a prefix; a Wine server that
# still runs in it when the run starts is ended first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/windows/wine-env.sh

if [ ! -f build-windows/CTestTestfile.cmake ]; then
  echo "test-windows: build-windows/ has no tests; run scripts/build-windows.sh first" >&2
  exit 1
fi

# The lock is this script's alone: no Wine process inherits it (8>&-), so a
# server left behind by a killed run cannot hold it.
mkdir -p "$WINEPREFIX"
exec 8>"$WINEPREFIX/.veltramonde-tests.lock"
flock 8

# A server that a killed run or a program run by hand left behind ends
# first: the run starts its own.
"$WINESERVER" -k 2>/dev/null 8>&- || true
"$WINESERVER" -p 8>&-
trap '"$WINESERVER" -k 2>/dev/null 8>&- || true' EXIT
# Wine's own background processes (services.exe, winedevice.exe...) start
# with the session's first program and inherit its output: started by
# wineboot with no output, they cannot hold ctest's pipes open after a test
# has ended.
start=$SECONDS
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINEBOOT" -i </dev/null >/dev/null 2>&1 8>&-
  echo "test-windows: made the Wine prefix $WINEPREFIX in $((SECONDS - start)) s" >&2
else
  "$WINEBOOT" </dev/null >/dev/null 2>&1 8>&-
fi

cd build-windows
ctest --output-on-failure --timeout 600 "$@" 8>&-
