# The Wine environment of the Windows build's programs, sourced by
# wine-run.sh, scripts/test-windows.sh and scripts/test-windows-e2e.sh.
#
# Wine keeps its state in a prefix of the build's own, never in ~/.wine:
# $WINEPREFIX when set, otherwise /var/tmp/veltramonde-windows-wine. Quiet
# (WINEDEBUG=-all), no Mono or Gecko installers (the programs need neither),
# console only (no display). Sets WINE, WINESERVER and WINEBOOT to the
# commands as installed: Debian's wine, or WineHQ's wine-stable.
export WINEPREFIX="${WINEPREFIX:-/var/tmp/veltramonde-windows-wine}"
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
# The 64-bit build's programs start through Wine's 64-bit loader itself.
# Where Wine's 32-bit side is installed too, the "wine" command starts the
# 32-bit loader first: a 64-bit library that a test preloads (the fake
# clock) cannot enter it, so ld.so prints an error among the program's
# output, and Wine's own programs (reg, sc) then run as 32-bit ones, which
# see the registry's 32-bit view.
if [ "${VT_WINDOWS_ARCH:-x86_64}" = x86_64 ] && [ "$WINE" = wine ] && [ -x /usr/lib/wine/wine64 ]; then
  WINE=/usr/lib/wine/wine64
fi
WINESERVER="$(wine_command wineserver)" || return 1 2>/dev/null || exit 1
WINEBOOT="$(wine_command wineboot)" || return 1 2>/dev/null || exit 1
