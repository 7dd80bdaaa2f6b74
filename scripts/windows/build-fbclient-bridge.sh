#!/usr/bin/env bash
# Builds the test-only fbclient.dll bridge into OUTPUT_DIR (default
# build-windows/fbclient-bridge): a Winelib library through which a Windows
# program under Wine uses Debian's Linux Firebird client (libfbclient). It is
# for the Windows build's tests only and is never installed or shipped: on a
# real Windows machine the program loads the installed client's fbclient.dll.
#
#   build-fbclient-bridge.sh [OUTPUT_DIR]
#
# OUTPUT_DIR gets
#   fbclient.dll.so  the bridge (ELF, loaded by Wine),
#   fbclient.dll     the placeholder PE module through which Wine finds it,
#   src/             the thunks generated from the installed client headers.
# Point Wine at it with WINEDLLPATH=OUTPUT_DIR; a program then loads it as
# fbclient.dll (by that name, or by the full path OUTPUT_DIR/fbclient.dll).
#
# Needs Debian's wine64-tools and libwine-dev (winegcc, winebuild),
# firebird-dev (headers, libfbclient.so), g++ and python3, which
# scripts/windows-deps.sh installs.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-windows/fbclient-bridge}"
sources="$root/testing/windows/fbclient_bridge"
header=/usr/include/firebird/IdlFbInterfaces.h

say() { echo "build-fbclient-bridge: $*" >&2; }
for tool in winegcc winebuild g++; do
  command -v "$tool" >/dev/null 2>&1 ||
    { say "$tool is missing (scripts/windows-deps.sh installs it)"; exit 1; }
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -f "$header" ] || { say "$header is missing: install firebird-dev"; exit 1; }
[ -e /usr/lib/x86_64-linux-gnu/libfbclient.so ] ||
  { say "libfbclient.so is missing: install firebird-dev"; exit 1; }

mkdir -p "$out/src" "$out/obj"
"$python" "$root/scripts/windows/make-fbclient-bridge.py" "$header" "$out/src/thunks.cc"

flags=(-std=c++20 -O1 -fPIC -Wall -Wextra -Wno-invalid-offsetof -I"$sources")
for source in "$sources/proxies.cc" "$sources/entry.cc" "$out/src/thunks.cc"; do
  nice -n 10 g++ "${flags[@]}" -c "$source" -o "$out/obj/$(basename "$source" .cc).o"
done
# winegcc names its output fbclient.dll.so; the placeholder takes fbclient.dll.
nice -n 10 winegcc -m64 -shared "$sources/fbclient.def" "$out"/obj/*.o -o "$out/fbclient.dll" \
  -lfbclient -lstdc++ -lpthread
winebuild -m64 --dll --fake-module -E "$sources/fbclient.def" -o "$out/fbclient.dll"
say "built $out/fbclient.dll.so and its placeholder $out/fbclient.dll"
