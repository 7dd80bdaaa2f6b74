#!/usr/bin/env bash
# Runs the end-to-end scenarios (tests/e2e/cases) against the Windows build's
# executable under Wine: the Debian build's test program
# (build/tests/e2e_tests, built by scripts/test.sh or by hand) with
# VT_E2E_WINDOWS_PROGRAM naming build-windows/srvveltramonde.exe, under
# ctest in build/, so that the tests' Firebird server is started before and
# stopped after as for the Debian run (fixture firebird_server; VT_FB_PORT,
# VT_FB_DIR and VT_FB_PASSWORD from the environment or scripts/test-env.sh).
# The program reaches that server through the tests' fbclient.dll bridge
# (build-windows/fbclient-bridge, built by scripts/build-windows.sh), which
# Wine finds through WINEDLLPATH. Extra arguments go to ctest
# (scripts/test-windows-e2e.sh -R lock_held).
#
# VT_WINDOWS_ARCH=i686 runs them against the 32-bit build's executable
# (build-windows32/, with its 32-bit bridge) on Wine's 32-bit side.
#
# Wine runs in the build's prefix ($WINEPREFIX, see
# scripts/windows/wine-env.sh) with a Wine server kept up for the run and
# ended at its end (scripts/windows/wine-session.sh). The run stops first
# when Wine does not run the program at all (a Wine without its 32-bit side
# ends a 32-bit program silently, with exit code 0), and fails when ctest
# finds no scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/windows/wine-env.sh
. scripts/windows/wine-session.sh

say() { echo "test-windows-e2e: $*" >&2; }
case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64) build=build-windows ;;
  i686) build=build-windows32 ;;
esac
program="$PWD/$build/srvveltramonde.exe"
bridge="$PWD/$build/fbclient-bridge"
[ -x build/tests/e2e_tests ] ||
  { say "build/tests/e2e_tests is missing: build the Debian tree first (scripts/test.sh)"; exit 1; }
[ -f "$program" ] || { say "$program is missing: run scripts/build-windows.sh"; exit 1; }
if [ ! -f "$bridge/fbclient.dll" ] || [ ! -f "$bridge/fbclient.dll.so" ]; then
  say "the fbclient.dll bridge is missing in $bridge: run scripts/build-windows.sh"
  exit 1
fi

export VT_E2E_WINDOWS_PROGRAM="$program"
# Wine's loader of the program's word size, through which its pinned clock
# works (see scripts/windows/wine-env.sh).
export VT_E2E_WINE="$WINE"
# Debian's 32-bit Wine reads the clock where libfaketime does not reach:
# the build's clock library bridges the gap, preloaded ahead of it
# (testing/windows/time64_clock.c, one copy for each word size under the
# folder that ld.so's $LIB names).
if [ "${VT_WINDOWS_ARCH:-x86_64}" = i686 ]; then
  clock_dir="$PWD/$build/time64-clock"
  for multiarch in i386-linux-gnu x86_64-linux-gnu; do
    [ -f "$clock_dir/lib/$multiarch/libvt_time64_clock.so" ] ||
      { say "the clock library is missing in $clock_dir: run scripts/build-windows.sh"; exit 1; }
  done
  # shellcheck disable=SC2016 # $LIB is ld.so's, not the shell's
  export VT_E2E_WINE_PRELOAD="$clock_dir/"'$LIB'"/libvt_time64_clock.so"
fi
export WINEDLLPATH="$bridge"
wine_session_begin
wine_check_program "$program"
# The program finds the client where an installed Firebird says it is: the
# registry's default instance folder, here the bridge's (Wine's drive Z: is
# the machine's root). WINEDLLPATH then leads Wine from the placeholder
# fbclient.dll there to the bridge itself. The value goes to the registry's
# 64-bit view, the one the program reads, named because Debian's wine
# command runs the 32-bit reg.exe once Wine's 32-bit side is installed, and
# that one writes the 32-bit view.
"$WINE" reg add 'HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances' /v DefaultInstance \
  /t REG_SZ /d "Z:${bridge//\//\\}" /f /reg:64 </dev/null >/dev/null 2>&1 8>&-
# Wine once ended a scenario's program with exit code 1 and nothing printed
# (in one CI run; not again in a score of runs of the same scenarios, and
# never with the Debian build, which prints on every failure). A scenario
# that fails gets one more try from a fresh start: its first failure stays
# in the log, and one that fails twice fails the run.
start=$SECONDS
status=0
(cd build && ctest --output-on-failure --no-tests=error --timeout 600 --repeat until-pass:2 \
  -R '^Cases/EndToEnd\.' "$@" 8>&-) ||
  status=$?
say "ran in $((SECONDS - start)) s"
exit "$status"
