#!/usr/bin/env bash
# The tests' own Firebird server: a private server (firebird-private.sh) on
# the port, password and directory of scripts/test-env.sh (VT_FB_PORT,
# VT_FB_PASSWORD, VT_FB_DIR; the test databases go to VT_FB_DIR/data). The
# ctest fixture "firebird_server" starts it before the first test that needs
# it and stops it after the last. With VT_FB_VERSION=4.0 it is a Firebird 4.0
# server, on VT_FB4_PORT, VT_FB4_PASSWORD and VT_FB4_DIR where the
# environment does not set VT_FB_PORT, VT_FB_PASSWORD and VT_FB_DIR (as the
# tests' own support finds it, testing/test_database.h).
#
# Usage: test-server.sh start   start it (nothing when it runs)
#        test-server.sh stop    stop it and remove its directory, unless a
#                               failed test left a database there for a look
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
given=("${VT_FB_PORT:-}" "${VT_FB_PASSWORD:-}" "${VT_FB_DIR:-}")
# shellcheck source=scripts/test-env.sh
. "$here/test-env.sh"
if [ "$VT_FB_VERSION" = 4.0 ]; then
  VT_FB_PORT=${given[0]:-$VT_FB4_PORT}
  VT_FB_PASSWORD=${given[1]:-$VT_FB4_PASSWORD}
  VT_FB_DIR=${given[2]:-$VT_FB4_DIR}
fi
export VT_FB_VERSION

case "${1:-}" in
  start)
    bash "$here/firebird-private.sh" start "$VT_FB_PORT" "$VT_FB_DIR" "$VT_FB_PASSWORD"
    ;;
  stop)
    bash "$here/firebird-private.sh" stop "$VT_FB_PORT" "$VT_FB_DIR"
    if [ -d "$VT_FB_DIR/data" ] && [ -n "$(ls -A "$VT_FB_DIR/data")" ]; then
      echo "test-server: kept $VT_FB_DIR: a test left files in data/ for a look"
    else
      rm -rf "$VT_FB_DIR"
    fi
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
