#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The build's emulator (CMAKE_CROSSCOMPILING_EMULATOR): ctest and test
# discovery start every Windows executable through it, in the Wine prefix
# that wine-env.sh names. scripts/test-windows.sh creates the prefix and
# keeps its Wine server up meanwhile; without one, Wine starts a server for
# this program alone.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
exec "$WINE" "$@"
