#!/usr/bin/env bash
# Wine's wineboot in the prefix of wine-env.sh ($WINEBOOT there). Debian's
# wineboot command runs Wine's 32-bit loader once Wine's 32-bit side is
# installed; on a machine that cannot execute a 32-bit program ("Exec
# format error", see runs-32bit.sh) a 64-bit prefix is booted through
# Wine's 64-bit loader instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
if [ "${VT_WINDOWS_ARCH:-x86_64}" = x86_64 ] && [ -x /usr/lib/wine/wine64 ] &&
  ! "$here/runs-32bit.sh" >/dev/null 2>&1; then
  exec /usr/lib/wine/wine64 wineboot "$@"
fi
exec "$(wine_command wineboot)" "$@"
