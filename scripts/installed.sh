# shellcheck shell=bash
# Sourced by the scripts that install Debian packages (install-deps.sh,
# windows-deps.sh).
#
# installed NAME[:ARCH]: whether the package is installed for ARCH (by
# default this machine's own architecture, or "all"). A bare name must not
# be answered by the package of another architecture (libwine-dev:i386
# beside a missing libwine-dev).
native_arch="$(dpkg --print-architecture)"
installed() {
  local name=${1%%:*} arch=$native_arch
  [[ $1 == *:* ]] && arch=${1#*:}
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    awk -v a="$arch" '$1 == "install" && $2 == "ok" && $3 == "installed" && ($4 == a || $4 == "all") { found = 1 } END { exit !found }'
}
