#!/usr/bin/env bash
# Builds the service for Windows: the 32-bit program into build-windows32/,
# then the 64-bit one and the setup srvveltramonde-setup.exe, which carries
# both, into build-windows/. Installs what is missing and builds the static
# Windows libraries once (scripts/windows-deps.sh, cached in
# /var/tmp/veltramonde-windows-deps), then configures each tree with its
# mingw-w64 toolchain file (cmake/mingw-w64.cmake, cmake/mingw-w64-i686.cmake)
# and builds it. scripts/test-windows.sh runs their tests under Wine.
#
# VT_WINDOWS_ARCH=x86_64 or i686 builds that one tree only (a 64-bit tree
# without the 32-bit program beside it makes no setup). VT_WINDOWS_TARGETS
# names the targets to build instead of all of them (CI builds the 32-bit
# program, its service lifecycle test and what its scenarios need:
# "srvveltramonde service_lifecycle_tests fbclient_bridge time64_clock").
#
# Extra arguments go to the configure step (-DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VT_WINDOWS_ARCH:-}" ]; then
  VT_WINDOWS_ARCH=i686 "$0" "$@"
  VT_WINDOWS_ARCH=x86_64 exec "$0" "$@"
fi
case "$VT_WINDOWS_ARCH" in
  x86_64) build=build-windows toolchain=cmake/mingw-w64.cmake ;;
  i686) build=build-windows32 toolchain=cmake/mingw-w64-i686.cmake ;;
  *) echo "build-windows: VT_WINDOWS_ARCH is x86_64 or i686, not '$VT_WINDOWS_ARCH'" >&2; exit 2 ;;
esac

prefixes="$(scripts/windows-deps.sh)"

start=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
  -DVT_WINDOWS_DEPS="$prefixes" "$@" >/dev/null
targets=()
for target in ${VT_WINDOWS_TARGETS:-}; do targets+=(--target "$target"); done
nice -n 10 cmake --build "$build" -j2 "${targets[@]}"
echo "$build: configured and built in $((SECONDS - start)) s" >&2
