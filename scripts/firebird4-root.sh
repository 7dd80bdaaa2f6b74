#!/usr/bin/env bash
# A Debian 13 (trixie) root with Firebird 4.0, for testing against a 4.0
# server and with the 4.0 client on this Debian 12 machine, whose own
# archive stops at 3.0: the server (firebird4.0-server, run by
# scripts/firebird-private.sh with VT_FB_VERSION=4.0), its isql-fb
# (firebird4.0-utils), the 4.0 client libfbclient.so.2 (libfbclient2), and
# what the Debian build of the service needs besides to run in there
# (scripts/firebird4-run.sh): libcurl, pugixml, libsystemd and libfaketime,
# which the end-to-end tests preload at the same path as on this machine.
#
# Usage: scripts/firebird4-root.sh
#   Prints the root's path on standard output, after making it when it is
#   not cached yet (a few minutes, once); what it does goes to standard
#   error.
#
# The root is made once by debootstrap (minbase) from this machine's own
# Debian mirror (scripts/debian-mirror.py), then the packages are installed
# with apt inside it, with /proc and /dev mounted in a private mount
# namespace that ends with the install: no mount outlives it. A policy-rc.d
# keeps the packages' system services from starting (the root is never
# booted; its Firebird server runs only as a private server). The root is
# kept as $VT_FB4_CACHE_DIR/veltramonde-fb4-root-<hash of its package list
# and of make_root> (default /var/tmp; about 300 MB), made under a .tmp name
# and renamed once complete, so that a broken make never looks cached; a new
# one replaces those of older package lists. Run as root. Installs
# debootstrap when it is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/cached-root.sh
. "$here/cached-root.sh"
exec </dev/null

say() { echo "firebird4-root: $*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "run it as root: it makes a root with debootstrap and installs packages in it"

# What is installed in the root beside its minimal base. The service's own
# libraries are named as trixie names them (ldd build/srvveltramonde:
# libcurl.so.4, libpugixml.so.1, libsystemd.so.0, libfbclient.so.2).
packages=(firebird4.0-server firebird4.0-utils libfbclient2 libcurl4t64 libpugixml1v5 libsystemd0 libfaketime)

# Makes the root $1 from Debian's mirror $2 (the log of each step in $3).
make_root() {
  debootstrap --variant=minbase trixie "$1" "$2" >"$3" 2>&1 || return 1
  cp /etc/hosts "$1/etc/hosts"
  printf '#!/bin/sh\n# No service starts in this root.\nexit 101\n' >"$1/usr/sbin/policy-rc.d"
  chmod 755 "$1/usr/sbin/policy-rc.d"
  # shellcheck disable=SC2016 # expanded by that sh
  unshare -m --propagation private -- sh -c '
    set -e
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends $* && apt-get clean"
  ' make-root "$1" "${packages[@]}" >>"$3" 2>&1 || return 1
  rm -rf "$1"/var/lib/apt/lists/*
}

cache_dir="${VT_FB4_CACHE_DIR:-/var/tmp}"
key="$( (echo "${packages[*]}" && declare -f make_root) | sha256sum | cut -c1-16)"
cache="$cache_dir/veltramonde-fb4-root-$key"

exec 8>"$cache_dir/veltramonde-fb4-root.lock"
flock 8
if [ ! -d "$cache" ]; then
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  mirror="$("$here/debian-mirror.py")" ||
    die "no apt source of Debian 12 (bookworm, main) in /etc/apt/sources.list or sources.list.d"
  say "making $cache: Debian 13 (trixie) from $mirror with ${packages[*]} (a few minutes, once)"
  made=$SECONDS
  log="$(mktemp "${TMPDIR:-/tmp}/veltramonde-fb4-root.XXXXXX.log")"
  if ! make_cached_root "$cache" "$log" make_root "$mirror"; then
    rm -f "$log"
    die "cannot make the root (above)"
  fi
  rm -f "$log"
  say "made in $((SECONDS - made)) s"
fi
flock -u 8
exec 8>&-
echo "$cache"
