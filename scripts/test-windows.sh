#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/, built by
# scripts/build-windows.sh) under Wine, with ctest; extra arguments go to
# ctest (scripts/test-windows.sh -R core).
#
# Wine runs in a prefix of its own ($WINEPREFIX, by default
# /var/tmp/veltramonde-windows-wine; see scripts/windows/wine-env.sh),
# created once with wineboot. A Wine server for that prefix stays up for the
# whole run and is ended at the end, whatever the outcome
# (scripts/windows/wine-session.sh).
#
# Without extra arguments, when the Debian build's end-to-end test program
# is there (build/tests/e2e_tests), the end-to-end scenarios then run
# against the Windows executable too (scripts/test-windows-e2e.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/windows/wine-env.sh
. scripts/windows/wine-session.sh

if [ ! -f build-windows/CTestTestfile.cmake ]; then
  echo "test-windows: build-windows/ has no tests; run scripts/build-windows.sh first" >&2
  exit 1
fi

wine_session_begin
status=0
(cd build-windows && ctest --output-on-failure --timeout 600 "$@" 8>&-) || status=$?
wine_session_end

if [ $# -eq 0 ] && [ -x build/tests/e2e_tests ]; then
  scripts/test-windows-e2e.sh || status=$?
fi
exit "$status"
