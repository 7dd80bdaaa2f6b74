#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Run as root on
# Debian 12. The tests start servers of their own: ctest's fixture starts
# the tests' private Firebird server (scripts/test-server.sh) and stops it
# afterwards; each FTP test starts its own FTP server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --timeout 600 "$@"
