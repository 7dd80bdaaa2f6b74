# shellcheck shell=bash
# A Wine session for a test run, sourced after wine-env.sh by the scripts
# that run the Windows build's programs (scripts/test-windows.sh,
# scripts/test-windows-e2e.sh).
#
# wine_session_begin takes the prefix's lock (one run at a time uses a
# prefix), ends a Wine server that a killed run or a program run by hand
# left in it, starts one that stays up for the whole run (one start instead
# of one per program), makes the prefix on its first use (wineboot -i, about
# 15 seconds) and sets a trap that ends the server when the script exits,
# whatever the outcome. wine_session_end ends the server and releases the
# lock at once. wine_check_program tells whether Wine runs a program of the
# build at all.
#
# The lock is on descriptor 8 and is the script's alone: no Wine process
# inherits it (8>&-), so a server left behind by a killed run cannot hold it.

wine_session_begin() {
  mkdir -p "$WINEPREFIX"
  exec 8>"$WINEPREFIX/.veltramonde-tests.lock"
  flock 8
  "$WINESERVER" -k 2>/dev/null 8>&- || true
  "$WINESERVER" -p 8>&-
  trap wine_session_end EXIT
  # Wine's own background processes (services.exe, winedevice.exe...) start
  # with the session's first program and inherit its output: started by
  # wineboot with no output, they cannot hold ctest's pipes open after a
  # test has ended.
  local start=$SECONDS
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # A prefix made in this session is not settled yet: its service control
    # manager forgets services registered soon after. The session starts
    # again on the prefix as saved.
    "$WINEBOOT" -i </dev/null >/dev/null 2>&1 8>&-
    "$WINESERVER" -k 2>/dev/null 8>&- || true
    "$WINESERVER" -w 8>&- || true
    "$WINESERVER" -p 8>&-
    echo "wine-session: made the Wine prefix $WINEPREFIX in $((SECONDS - start)) s" >&2
  fi
  "$WINEBOOT" </dev/null >/dev/null 2>&1 8>&-
}

# wine_check_program PROGRAM.exe: whether Wine runs the build's program
# here, told by its answer to -version ("srvveltramonde VERSION"). Without
# its 32-bit side, Wine ends a 32-bit program at once with no output and
# exit code 0, which a test run must never take for a pass: a run checks
# this first, and stops when it fails.
wine_check_program() {
  local output
  output="$("$WINE" "$1" -version </dev/null 2>&1 8>&-)" || true
  if printf '%s\n' "$output" | grep -q '^srvveltramonde '; then
    return 0
  fi
  echo "wine-session: Wine does not run $1: asked for its version, it answered:" \
    "${output:-nothing}" >&2
  if [ "${VT_WINDOWS_ARCH:-x86_64}" = i686 ]; then
    echo "wine-session: a 32-bit program needs Wine's 32-bit side (wine32:i386, which" \
      "VT_WINDOWS_ARCH=i686 scripts/windows-deps.sh installs) and a prefix made with it" \
      "($WINEPREFIX)" >&2
  fi
  return 1
}

wine_session_end() {
  trap - EXIT
  "$WINESERVER" -k 2>/dev/null 8>&- || true
  exec 8>&-
}
