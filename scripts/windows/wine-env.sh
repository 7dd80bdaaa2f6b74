# The Wine environment of the Windows build's programs, sourced by
# wine-run.sh, scripts/test-windows.sh and scripts/test-windows-e2e.sh.
#
# VT_WINDOWS_ARCH names the build whose programs run, as for
# scripts/build-windows.sh: x86_64 (the default) or i686, whose 32-bit
# programs run on Wine's 32-bit side (Debian's wine32, which
# scripts/windows-deps.sh installs for that build).
#
# Wine keeps its state in a prefix of the build's own, never in ~/.wine:
# $WINEPREFIX when set, otherwise /var/tmp/veltramonde-windows-wine-wow64,
# or for i686 /var/tmp/veltramonde-windows-wine-i686. Both are made with
# Wine's 32-bit side installed: a prefix made without it cannot run 32-bit
# programs, and the setup is one (the 64-bit build's tests run it too; the
# name is new so that a prefix made earlier without it is not used). A new
# prefix is the Windows
# that Wine makes by default, a 64-bit one on which 32-bit programs run as
# on a shop's 64-bit server; WINEARCH=win32 with a WINEPREFIX of its own
# makes a 32-bit Windows instead. Quiet (WINEDEBUG=-all), no Mono or Gecko
# installers (the programs need neither), console only (no display). Sets
# WINE, WINESERVER and WINEBOOT to the commands as installed: Debian's wine,
# or WineHQ's wine-stable (WINE: see below).
case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64) export WINEPREFIX="${WINEPREFIX:-/var/tmp/veltramonde-windows-wine-wow64}" ;;
  i686) export WINEPREFIX="${WINEPREFIX:-/var/tmp/veltramonde-windows-wine-i686}" ;;
  *)
    echo "wine-env: VT_WINDOWS_ARCH is x86_64 or i686, not '$VT_WINDOWS_ARCH'" >&2
    return 2 2>/dev/null || exit 2 ;;
esac
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

wine_command() {
  local name
  for name in "$1" "$1-stable"; do
    if command -v "$name" >/dev/null 2>&1; then
      echo "$name"
      return 0
    fi
  done
  echo "wine: neither $1 nor $1-stable is installed (scripts/windows-deps.sh installs Wine)" >&2
  return 1
}
WINE="$(wine_command wine)" || return 1 2>/dev/null || exit 1
WINESERVER="$(wine_command wineserver)" || return 1 2>/dev/null || exit 1
wine_command wineboot >/dev/null || return 1 2>/dev/null || exit 1
# wineboot through the loader this machine can run (wineboot.sh).
WINEBOOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wineboot.sh"

# $WINE is Wine's loader of the build's word size itself where the installed
# Wine has one apart (Debian's wine command is a shell script that runs
# /usr/lib/wine/wine, the 32-bit loader, once Wine's 32-bit side is
# installed, and /usr/lib/wine/wine64 otherwise), so that the build's
# programs and Wine's own (reg, sc) run as they would on that Windows,
# whatever else is installed: a 32-bit reg.exe uses the registry's 32-bit
# view, a service that a 32-bit sc.exe creates is marked WOW64. It matters
# to a program whose clock libfaketime pins, too: libfaketime shares a
# semaphore of the first process it runs in with every process started or
# executed from there, and a 32-bit process waits forever on one made by a
# 64-bit process, such as that shell script.
case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64) wine_loader=/usr/lib/wine/wine64 ;;
  i686) wine_loader=/usr/lib/wine/wine ;;
esac
if [ -x "$wine_loader" ]; then
  WINE=$wine_loader
  # As Debian's wine command does when Wine has no 32-bit side: the loader
  # that Wine starts further programs with.
  if [ "$WINE" = /usr/lib/wine/wine64 ] && [ ! -x /usr/lib/wine/wine ]; then
    export WINELOADER="${WINELOADER:-$WINE}"
  fi
fi
unset wine_loader
