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
# VT_WINDOWS_ARCH picks the Windows the bridge serves, as for
# scripts/build-windows.sh: x86_64 (the default) for 64-bit programs, over
# Debian's amd64 client; i686 for 32-bit programs (Wine's 32-bit side), over
# Debian's i386 client (libfbclient2:i386). The thunks' Windows convention
# (FBBRIDGE_WINDOWS_CALL) is Microsoft's x64 one on 64-bit; on 32-bit it is
# cdecl, as for Linux code, but a Windows caller keeps the stack aligned to
# 4 bytes only, so every function that Windows calls realigns it first.
#
# Needs Debian's wine64-tools and libwine-dev (winegcc, winebuild; for i686
# libwine-dev:i386 and g++-multilib), firebird-dev (headers), the client of
# the word size (libfbclient2, libfbclient2:i386), g++ and python3, which
# scripts/windows-deps.sh installs.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-windows/fbclient-bridge}"
sources="$root/testing/windows/fbclient_bridge"
header=/usr/include/firebird/IdlFbInterfaces.h

say() { echo "build-fbclient-bridge: $*" >&2; }
case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64)
    bits=64 client=/usr/lib/x86_64-linux-gnu/libfbclient.so client_package=firebird-dev
    client_link=(-lfbclient)
    windows_call='__attribute__((ms_abi))' ;;
  i686)
    # firebird-dev:i386 cannot stand beside firebird-dev: the library is
    # linked by its path.
    bits=32 client=/usr/lib/i386-linux-gnu/libfbclient.so.2 client_package=libfbclient2:i386
    client_link=("$client")
    windows_call='__attribute__((cdecl, force_align_arg_pointer))' ;;
  *) say "VT_WINDOWS_ARCH is x86_64 or i686, not '$VT_WINDOWS_ARCH'"; exit 2 ;;
esac
for tool in winegcc winebuild g++; do
  command -v "$tool" >/dev/null 2>&1 ||
    { say "$tool is missing (scripts/windows-deps.sh installs it)"; exit 1; }
done
python=/usr/bin/python3
[ -x "$python" ] || python=python3
[ -f "$header" ] || { say "$header is missing: install firebird-dev"; exit 1; }
[ -e "$client" ] || { say "$client is missing: install $client_package"; exit 1; }

mkdir -p "$out/src" "$out/obj"
"$python" "$root/scripts/windows/make-fbclient-bridge.py" "$header" "$out/src/thunks.cc"

flags=(-m$bits -std=c++20 -O1 -fPIC -Wall -Wextra -Wno-invalid-offsetof -I"$sources"
  "-DFBBRIDGE_WINDOWS_CALL=$windows_call")
for source in "$sources/proxies.cc" "$sources/entry.cc" "$out/src/thunks.cc"; do
  nice -n 10 g++ "${flags[@]}" -c "$source" -o "$out/obj/$(basename "$source" .cc).o"
done
# winegcc names its output fbclient.dll.so; the placeholder takes fbclient.dll.
nice -n 10 winegcc -m$bits -shared "$sources/fbclient.def" "$out"/obj/*.o -o "$out/fbclient.dll" \
  "${client_link[@]}" -lstdc++ -lpthread
winebuild -m$bits --dll --fake-module -E "$sources/fbclient.def" -o "$out/fbclient.dll"
say "built $out/fbclient.dll.so ($bits-bit) and its placeholder $out/fbclient.dll"
