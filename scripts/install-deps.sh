#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build, test and
# demonstrate the service. Safe to run again: packages already present are
# left alone. Must run as root (apt-get).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev
  libpugixml-dev libcurl4-openssl-dev libsystemd-dev
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  python3 python3-pyftpdlib vsftpd
  faketime libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# The Firebird package sets the SYSDBA password it finds preseeded on its
# first install; the scripts that start the server set it again anyway.
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey" | debconf-set-selections
echo "firebird3.0-server shared/firebird/sysdba_password/new_password password masterkey" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
