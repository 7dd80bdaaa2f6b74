#!/usr/bin/env bash
# Runs a program inside the Firebird 4.0 root (scripts/firebird4-root.sh):
# there it finds the 4.0 client (libfbclient.so.2) and the 4.0 server's
# programs. It runs as the caller, in the current directory, which is
# visible at the same path in there, so that file names that the caller and
# the program exchange (the program itself, its settings and files beside
# it, a server's databases) mean the same on both sides. It shares this
# machine's network, so 127.0.0.1 is the same loopback in there.
#
# Usage: scripts/firebird4-run.sh ROOT -- PROGRAM [ARGUMENTS...]
#   ROOT     the root (the path that scripts/firebird4-root.sh prints)
#   PROGRAM  found through PATH in the root, or a path (./srvveltramonde)
# Exits with the program's status; the environment passes through.
# VT_FB4_BIND: more directories (separated by spaces) bound at their own
# paths, as the current directory is.
#
# Everything happens in a mount namespace of its own: an overlay over ROOT
# whose changes live in memory (the root itself never changes), /proc,
# /dev, the current directory bound at its own path, and so is each library
# of LD_PRELOAD that the root lacks. This script
# replaces itself with the program (same process, nothing in between), and
# the namespace with its mounts ends with the program and whatever it
# started. Run as root.
set -euo pipefail

die() {
  echo "firebird4-run: $*" >&2
  exit 2
}
{ [ $# -ge 3 ] && [ "$2" = -- ]; } || die "usage: $0 ROOT -- PROGRAM [ARGUMENTS...]"
[ "$(id -u)" -eq 0 ] || die "run it as root: it mounts and changes its root"
[ -x "$1/usr/bin/env" ] || die "$1 is not a root made by scripts/firebird4-root.sh"
root="$(cd "$1" && pwd)"
shift 2

# The overlay's layers are on a memory file system mounted over the root's
# own /run in this namespace only: the root's directory stays as it was.
# shellcheck disable=SC2016 # expanded by that sh
exec unshare -m --propagation private -- sh -c '
  set -e
  root=$1
  here=$2
  shift 2
  layers=$root/run
  mount -t tmpfs -o mode=0755 tmpfs "$layers"
  mkdir "$layers/upper" "$layers/work" "$layers/merged"
  mount -t overlay overlay \
    -o "lowerdir=$root,upperdir=$layers/upper,workdir=$layers/work" "$layers/merged"
  inside=$layers/merged
  mount -t proc proc "$inside/proc"
  mount --rbind /dev "$inside/dev"
  for directory in "$here" ${VT_FB4_BIND:-}; do
    mkdir -p "$inside$directory"
    mount --bind "$directory" "$inside$directory"
  done
  # A library preloaded from outside the root (a test'"'"'s fault injector)
  # is bound at its own path too.
  for library in $(echo "${LD_PRELOAD:-}" | tr ":" " "); do
    if [ -f "$library" ] && [ ! -e "$inside$library" ]; then
      mkdir -p "$inside${library%/*}"
      : >"$inside$library"
      mount --bind "$library" "$inside$library"
    fi
  done
  exec chroot "$inside" sh -c "cd \"\$0\" && exec \"\$@\"" "$here" "$@"
' firebird4-run "$root" "$PWD" "$@"
