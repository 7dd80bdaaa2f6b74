#!/usr/bin/env bash
# Runs the end-to-end scenarios (tests/e2e/cases) against a Firebird 4.0
# server, twice: with the Debian build's program as it is (this machine's
# Firebird 3.0 client), then inside the Firebird 4.0 root with the 4.0
# client (scripts/firebird4-run.sh, through VT_E2E_DEBIAN_LAUNCHER). The
# server is the tests' server with VT_FB_VERSION=4.0 (scripts/test-server.sh:
# VT_FB4_PORT, VT_FB4_PASSWORD and VT_FB4_DIR of scripts/test-env.sh where
# the environment sets no VT_FB_PORT, VT_FB_PASSWORD and VT_FB_DIR), started
# once for both runs and stopped at the end; the root is that of
# scripts/firebird4-root.sh (made once and cached in /var/tmp). Each stage
# says how long it took. Extra arguments go to ctest (-R lock_held).
# VT_FB4_SCENARIOS_3_0=0 runs only the types, not the scenarios, with the
# 3.0 client.
#
# It needs the Debian build tree build/ (scripts/test.sh or a build by
# hand). Run as root. It leaves no mount and no process behind; as
# everywhere in the tests, a failing scenario keeps its files and its
# database for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
exec </dev/null

say() { echo "test-firebird4: $*" >&2; }
[ "$(id -u)" -eq 0 ] || { say "run it as root: the 4.0 server and the program run inside a root of their own"; exit 1; }
if [ ! -x build/tests/e2e_tests ] || [ ! -x build/srvveltramonde ]; then
  say "build/ lacks srvveltramonde or tests/e2e_tests: build it first (scripts/test.sh)"
  exit 1
fi

export VT_FB_VERSION=4.0
started=$SECONDS
stage=$SECONDS
# Ends the stage that began at $stage, saying what it was.
took() {
  say "$* in $((SECONDS - stage)) s"
  stage=$SECONDS
}

root="$(scripts/firebird4-root.sh)"
took "the Firebird 4.0 root ($root)"

trap 'bash scripts/test-server.sh stop >&2 || true' EXIT
bash scripts/test-server.sh start >&2
took "started the tests' Firebird 4.0 server"

# The server stays up for both runs: ctest neither starts nor stops it.
# TESTS is the ctest pattern of what runs.
scenarios() {
  local tests=$1
  shift
  (cd build && ctest --output-on-failure --timeout 600 -R "$tests" \
    -FS firebird_server -FC firebird_server "$@")
}
status=0
# With this machine's client, the types that 4.0 added are read from the
# server one by one too (database/server_types_test.cc). VT_FB4_SCENARIOS_3_0=0
# leaves the scenarios out of that run (CI runs them with the 3.0 client
# against 4.0 through the Windows build, whose client bridge is Debian's 3.0
# client).
if [ "${VT_FB4_SCENARIOS_3_0:-1}" = 0 ]; then
  scenarios '^ServerTypesTest\.' "$@" || status=1
  took "the types with the Firebird 3.0 client"
else
  scenarios '^Cases/EndToEnd\.|^ServerTypesTest\.' "$@" || status=1
  took "the scenarios with the Firebird 3.0 client"
fi
VT_E2E_DEBIAN_LAUNCHER="$PWD/scripts/firebird4-run.sh $root --" \
  scenarios '^Cases/EndToEnd\.' "$@" || status=1
took "the scenarios with the Firebird 4.0 client"
# And the types one by one with the 4.0 client, which knows them itself;
# the test sees the server's databases at their paths, to drop its own.
server_dir="${VT_FB_DIR:-$(. scripts/test-env.sh && echo "$VT_FB4_DIR")}"
VT_FB4_BIND="$server_dir" scripts/firebird4-run.sh "$root" -- build/database/database_tests \
  --gtest_filter='ServerTypesTest.*' || status=1
took "the types with the Firebird 4.0 client"

bash scripts/test-server.sh stop >&2
trap - EXIT
took "stopped the server"
say "took $((SECONDS - started)) s"
exit "$status"
