#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build, test,
# package and demonstrate the service, and to fuzz it (clang, libFuzzer). Safe to run again: packages already
# present are left alone. Must run as root (apt-get) when something is
# missing.
#
# Two of them bring a system service: firebird3.0-server (the tests and the
# demo need only its server program, which they run privately) and vsftpd
# (the FTP tests start their own). When this script installs one of them,
# its service is kept from starting during the install and left disabled;
# a package that was already installed, and its service, are not touched.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev
  libgtest-dev libgmock-dev
  libpugixml-dev libcurl4-openssl-dev libssl-dev libsystemd-dev nlohmann-json3-dev
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  python3 python3-pyftpdlib python3-openssl vsftpd openssl ca-certificates
  faketime libxml2-utils jq
  clang libclang-rt-14-dev
)
# Package, its init script and its systemd unit.
service_packages=(
  "firebird3.0-server firebird3.0 firebird3.0.service"
  "vsftpd vsftpd vsftpd.service"
)

# shellcheck source=scripts/installed.sh
. "$(dirname "$0")/installed.sh"

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

# The service packages that this run installs.
new_services=()
for entry in "${service_packages[@]}"; do
  read -r package _ _ <<<"$entry"
  installed "$package" || new_services+=("$entry")
done

# While installing, the maintainer scripts may start no service (the
# policy-rc.d interface of invoke-rc.d and deb-systemd-invoke), unless the
# machine already has a policy of its own, which is then left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by install-deps.sh while it installs packages; removed after.\nexit 101\n' >"$policy"
  chmod 0755 "$policy"
  own_policy=yes
  trap 'rm -f "$policy"' EXIT
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

[ -n "$own_policy" ] && rm -f "$policy"

# The services installed just now: disabled, and stopped when the machine's
# own policy let them start.
for entry in "${new_services[@]}"; do
  read -r package script unit <<<"$entry"
  if [ -z "$own_policy" ]; then
    if [ -d /run/systemd/system ]; then
      systemctl stop "$unit" >/dev/null 2>&1 || true
    elif [ -x "/etc/init.d/$script" ]; then
      "/etc/init.d/$script" stop >/dev/null 2>&1 || true
    fi
  fi
  if command -v systemctl >/dev/null 2>&1; then
    systemctl disable "$unit" >/dev/null 2>&1 || true
  fi
  if command -v update-rc.d >/dev/null 2>&1; then
    update-rc.d "$script" disable >/dev/null 2>&1 || true
  fi
  echo "install-deps: installed $package; its service $unit is disabled and not running"
done
