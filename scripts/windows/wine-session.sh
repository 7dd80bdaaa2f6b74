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
# lock at once.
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

wine_session_end() {
  trap - EXIT
  "$WINESERVER" -k 2>/dev/null 8>&- || true
  exec 8>&-
}
