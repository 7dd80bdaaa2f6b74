# The constants of the private Firebird servers that the tests and the
# demonstration run: ports, SYSDBA passwords and directories, in this one
# place. The scripts source it and the C++ test support reads it, so apart
# from comments and blank lines every line has the form
#   NAME=${NAME:-value}
# and the environment may override any value (two build trees testing at
# once each need their own VT_FB_PORT and VT_FB_DIR, for instance).
#
# A server's directory holds its root (configuration, security database),
# its lock directory, its log and, in data/, the databases it serves; the
# firebird user owns it, so it sits outside any home directory.

# The test server: started before the tests (ctest fixture) and stopped after.
VT_FB_PORT=${VT_FB_PORT:-3057}
VT_FB_PASSWORD=${VT_FB_PASSWORD:-vt-test-3057}
VT_FB_DIR=${VT_FB_DIR:-/var/tmp/veltramonde-test-firebird}
# Its Firebird version: 3.0 (the machine's own), or 4.0 (a server of Debian
# 13's, scripts/firebird-private.sh). With 4.0, each of VT_FB_PORT,
# VT_FB_PASSWORD and VT_FB_DIR that the environment does not set is the
# matching VT_FB4_* below, so that a 4.0 server never takes the 3.0 one's
# place by default.
VT_FB_VERSION=${VT_FB_VERSION:-3.0}
VT_FB4_PORT=${VT_FB4_PORT:-3157}
VT_FB4_PASSWORD=${VT_FB4_PASSWORD:-vt-test-3157}
VT_FB4_DIR=${VT_FB4_DIR:-/var/tmp/veltramonde-test-firebird4}

# The demonstration's server (scripts/demo.sh).
VT_DEMO_FB_PORT=${VT_DEMO_FB_PORT:-3058}
VT_DEMO_FB_PASSWORD=${VT_DEMO_FB_PASSWORD:-vt-demo-3058}
VT_DEMO_FB_DIR=${VT_DEMO_FB_DIR:-/var/tmp/veltramonde-demo-firebird}

# The fault-injection soak's server (scripts/soak.sh).
VT_SOAK_FB_PORT=${VT_SOAK_FB_PORT:-3059}
VT_SOAK_FB_PASSWORD=${VT_SOAK_FB_PASSWORD:-vt-soak-3059}
VT_SOAK_FB_DIR=${VT_SOAK_FB_DIR:-/var/tmp/veltramonde-soak-firebird}
