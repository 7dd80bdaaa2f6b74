#!/usr/bin/env bash
# Builds the Debian package in the build tree BUILD (cpack) and checks what
# it holds, unpacked into a scratch root with dpkg-deb (nothing is installed
# on this machine): the files and their modes, the unit (the one that -INSTALL
# would write for the package's account, clean for systemd-analyze where it
# exists), the man page, the control data, the runtime dependencies, and the
# maintainer scripts at work (check-maintainer-scripts.sh).
#
# Usage: check-package.sh BUILD EXPECTED_UNIT
set -euo pipefail

build=$1
expected_unit=$2
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/srvveltramonde_${version}_amd64.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}
[ -f "$deb" ] || {
  echo "FAILED: cpack made no $deb" >&2
  ls "$build"/*.deb >&2 || true
  exit 1
}
echo "built $deb"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

# Files: path, mode, owner as the archive records them.
listing="$(dpkg-deb -c "$deb")"
echo "$listing"
expect_file() { # PATH MODE
  local line
  line="$(echo "$listing" | awk -v p="./$1" '$6 == p')"
  [ -n "$line" ] || {
    fail "$1 is not in the package"
    return
  }
  case "$line" in
    "$2 root/root "*) ;;
    *) fail "$1: expected $2 root/root, found: $line" ;;
  esac
}
expect_file opt/veltramonde/srvveltramonde -rwxr-xr-x
expect_file lib/systemd/system/SrvVeltramonde.service -rw-r--r--
expect_file usr/share/man/man8/srvveltramonde.8.gz -rw-r--r--
expect_file usr/bin/srvveltramonde-check-upload -rwxr-xr-x
unexpected="$(echo "$listing" | awk '{print $6}' | grep -vE '^\./(opt/|opt/veltramonde/(srvveltramonde)?|lib/|lib/systemd/|lib/systemd/system/(SrvVeltramonde\.service)?|usr/|usr/bin/(srvveltramonde-check-upload)?|usr/share/|usr/share/man/|usr/share/man/man8/(srvveltramonde\.8\.gz)?)$' || true)"
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"

# The monitoring check is the one of monitoring/ (its own test,
# monitoring_check_upload, checks what it says).
cmp -s "$scratch/root/usr/bin/srvveltramonde-check-upload" \
  "$(dirname "$0")/../monitoring/srvveltramonde-check-upload" ||
  fail "the packaged monitoring check differs from monitoring/srvveltramonde-check-upload"

# The program runs and is stripped.
"$scratch/root/opt/veltramonde/srvveltramonde" -version | grep -q "srvveltramonde $version" ||
  fail "the packaged program does not report version $version"
file_type="$(file -b "$scratch/root/opt/veltramonde/srvveltramonde" 2>/dev/null || echo unknown)"
case "$file_type" in *"not stripped"*) fail "the program is not stripped" ;; esac

# The unit: exactly the text of the shared code, for the package's account.
unit="$scratch/root/lib/systemd/system/SrvVeltramonde.service"
cmp -s "$unit" "$expected_unit" || fail "the packaged unit differs from $expected_unit"
for line in "User=veltramonde" "ExecStart=/opt/veltramonde/srvveltramonde" \
  "ReadWritePaths=/opt/veltramonde" "Restart=always"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # Verified where the package was unpacked: its paths moved under the
  # scratch root, everything else as shipped.
  mkdir -p "$scratch/verify"
  sed "s|/opt/veltramonde|$scratch/root/opt/veltramonde|g" "$unit" >"$scratch/verify/SrvVeltramonde.service"
  if ! out="$(systemd-analyze verify --man=no "$scratch/verify/SrvVeltramonde.service" 2>&1)" ||
    [ -n "$out" ]; then
    fail "systemd-analyze verify: $out"
  fi
  score="$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  echo "exposure of the packaged unit: $score"
  awk -v s="$score" 'BEGIN { exit !(s != "" && s < 3.0) }' || fail "exposure '$score' is not below 3.0"
fi

# The man page.
zcat "$scratch/root/usr/share/man/man8/srvveltramonde.8.gz" | grep -q '^\.TH SRVVELTRAMONDE 8' ||
  fail "the man page has no .TH SRVVELTRAMONDE 8 header"
for section in SYNOPSIS OPTIONS "EXIT STATUS" SIGNALS FILES; do
  zcat "$scratch/root/usr/share/man/man8/srvveltramonde.8.gz" | grep -q "^\.SH $section" ||
    fail "the man page has no $section section"
done

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = srvveltramonde ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
echo "Depends: $depends"
for dependency in adduser init-system-helpers ca-certificates libfbclient2 libcurl4 libpugixml1v5 \
  libsystemd0 libssl3; do
  echo "$depends" | grep -qE "(^|, )$dependency( |,|$)" || fail "Depends lacks $dependency"
done
if echo "$depends" | grep -qE -- '-dev|gtest|gmock'; then fail "Depends names build-time packages"; fi
[ "$(field Recommends)" = jq ] || fail "Recommends: '$(field Recommends)', not jq (the monitoring check's)"
for script in postinst prerm postrm; do
  [ -x "$scratch/control/$script" ] || {
    fail "no executable $script"
    continue
  }
  sh -n "$scratch/control/$script" || fail "$script is not valid sh"
done
grep -q 'adduser --system' "$scratch/control/postinst" || fail "postinst creates no system user"
grep -q 'deb-systemd-helper enable' "$scratch/control/postinst" || fail "postinst enables no unit"
grep -q 'deb-systemd-helper purge' "$scratch/control/postrm" || fail "postrm forgets no unit on purge"

# The maintainer scripts at work, where this machine allows a private mount
# namespace (as root).
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
  unshare -m --propagation private bash "$(dirname "$0")/check-maintainer-scripts.sh" \
    "$scratch/root" "$scratch/control" || fail "the maintainer scripts (see above)"
else
  echo "not running the maintainer scripts: no private mount namespace here"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $deb failed" >&2
  exit 1
fi
echo "the package $deb holds what it should"
