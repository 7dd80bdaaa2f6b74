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

# The demonstration's server (scripts/demo.sh).
VT_DEMO_FB_PORT=${VT_DEMO_FB_PORT:-3058}
VT_DEMO_FB_PASSWORD=${VT_DEMO_FB_PASSWORD:-vt-demo-3058}
VT_DEMO_FB_DIR=${VT_DEMO_FB_DIR:-/var/tmp/veltramonde-demo-firebird}

# The fault-injection soak's server (scripts/soak.sh).
VT_SOAK_FB_PORT=${VT_SOAK_FB_PORT:-3059}
VT_SOAK_FB_PASSWORD=${VT_SOAK_FB_PASSWORD:-vt-soak-3059}
VT_SOAK_FB_DIR=${VT_SOAK_FB_DIR:-/var/tmp/veltramonde-soak-firebird}
