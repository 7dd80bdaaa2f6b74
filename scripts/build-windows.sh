#!/usr/bin/env bash
# Builds the service for 64-bit Windows into build-windows/: installs what is
# missing and builds the static Windows libraries once
# (scripts/windows-deps.sh, cached in /var/tmp/veltramonde-windows-deps),
# then configures with the mingw-w64 toolchain file and builds. For now the
# Windows build holds only the layers that compile for Windows (the list is in
# cmake/Windows.cmake). scripts/test-windows.sh runs their tests under Wine.
#
# Extra arguments go to the configure step (-DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
cd "$(dirname "$0")/.."

prefixes="$(scripts/windows-deps.sh)"

start=$SECONDS
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DVT_WINDOWS_DEPS="$prefixes" "$@" >/dev/null
nice -n 10 cmake --build build-windows -j2
echo "build-windows: configured and built in $((SECONDS - start)) s" >&2
