#!/usr/bin/env bash
# Installs what is missing, starts the local servers the tests need, builds
# and runs every test. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
for server in scripts/servers.d/*.sh; do
  [ -e "$server" ] && bash "$server" start
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --timeout 600 "$@"
