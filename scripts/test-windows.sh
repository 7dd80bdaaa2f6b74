#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/, built by
# scripts/build-windows.sh) under Wine, with ctest; extra arguments go to
# ctest (scripts/test-windows.sh -R core). VT_WINDOWS_ARCH=i686 runs the
# 32-bit build's (build-windows32/) on Wine's 32-bit side.
#
# Wine runs in a prefix of its own ($WINEPREFIX, by default
# /var/tmp/veltramonde-windows-wine-wow64, or -i686 for the 32-bit build; see
# scripts/windows/wine-env.sh), created once with wineboot. A Wine server
# for that prefix stays up for the whole run and is ended at the end,
# whatever the outcome (scripts/windows/wine-session.sh). The run stops
# first when Wine does not run the build's program at all (a Wine without
# its 32-bit side ends a 32-bit program silently, with exit code 0), and
# fails when ctest finds no test.
#
# Without extra arguments, when the Debian build's end-to-end test program
# is there (build/tests/e2e_tests), the end-to-end scenarios then run
# against the Windows executable too (scripts/test-windows-e2e.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/windows/wine-env.sh
. scripts/windows/wine-session.sh

case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64) build=build-windows ;;
  i686) build=build-windows32 ;;
esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test-windows: $build/ has no tests; run scripts/build-windows.sh first" >&2
  exit 1
fi

wine_session_begin
wine_check_program "$build/srvveltramonde.exe"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error --timeout 600 "$@" 8>&-) || status=$?
wine_session_end

if [ $# -eq 0 ] && [ -x build/tests/e2e_tests ]; then
  scripts/test-windows-e2e.sh || status=$?
fi
exit "$status"
