# shellcheck shell=bash
# Sourced by the scripts that keep a Debian root made by debootstrap in
# /var/tmp (scripts/firebird4-root.sh, scripts/live-systemd-test.sh). Such
# a root is made once, in a folder named "<name>-<key>", whose key the
# caller derives from what makes the root, so that a change to it makes a
# new one. The caller holds a lock of its own around the call.

# make_cached_root CACHE LOG MAKE MIRROR
# Makes the root CACHE by running "MAKE <folder> MIRROR LOG" into
# CACHE.tmp, then removes the older roots of the same name (other keys) and
# gives the new one its name. When MAKE fails: shows the end of LOG, removes
# the half-made root and returns 1, leaving the older roots as they were.
make_cached_root() {
  local cache="$1" log="$2" make="$3" mirror="$4" old
  rm -rf "$cache.tmp"
  if ! "$make" "$cache.tmp" "$mirror" "$log"; then
    tail -n 30 "$log" >&2
    rm -rf "$cache.tmp"
    return 1
  fi
  for old in "${cache%-*}"-*; do
    if [ -d "$old" ] && [ "$old" != "$cache.tmp" ]; then rm -rf "$old"; fi
  done
  mv "$cache.tmp" "$cache"
}
