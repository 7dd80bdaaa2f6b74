#!/usr/bin/env bash
# Builds the service for 64-bit Windows into build-windows/: installs what is
# missing and builds the static Windows libraries once
# (scripts/windows-deps.sh, cached in /var/tmp/veltramonde-windows-deps),
# then configures with the mingw-w64 toolchain file and builds. For now the
# Windows build holds only the layers that compile for Windows (the list is in
# cmake/Windows.cmake). scripts/test-windows.sh runs their tests under Wine.
#
# VT_WINDOWS_ARCH=i686 builds for 32-bit Windows instead, into
# build-windows32/ (toolchain file cmake/mingw-w64-i686.cmake, libraries of
# its own in the same cache), for servers whose Firebird client is 32-bit.
#
# Extra arguments go to the configure step (-DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64) build=build-windows toolchain=cmake/mingw-w64.cmake ;;
  i686) build=build-windows32 toolchain=cmake/mingw-w64-i686.cmake ;;
  *) echo "build-windows: VT_WINDOWS_ARCH is x86_64 or i686, not '$VT_WINDOWS_ARCH'" >&2; exit 2 ;;
esac

prefixes="$(scripts/windows-deps.sh)"

start=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
  -DVT_WINDOWS_DEPS="$prefixes" "$@" >/dev/null
nice -n 10 cmake --build "$build" -j2
echo "$build: configured and built in $((SECONDS - start)) s" >&2
