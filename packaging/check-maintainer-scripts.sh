#!/usr/bin/env bash
# Runs the package's maintainer scripts as dpkg would, without changing this
# machine: in a private mount namespace (run it under
# "unshare -m --propagation private"), the unpacked package's opt/ is
# mounted over /opt and an empty tmpfs over /run/systemd (so systemd may be
# made to look running), and the commands that would change the machine
# (adduser, chown, chgrp, deb-systemd-helper, deb-systemd-invoke, systemctl)
# are stubs that only record their calls.
#
# Usage: check-maintainer-scripts.sh UNPACKED CONTROL
#   UNPACKED  the package's files (dpkg-deb -x)
#   CONTROL   its control files (dpkg-deb -e)
set -euo pipefail

unpacked=$1
control=$2
work="$(mktemp -d)"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

mount --bind "$unpacked/opt" /opt
mkdir -p /run/systemd
mount -t tmpfs tmpfs /run/systemd

mkdir -p "$work/bin"
for command in adduser chown chgrp deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
# No such user yet.
printf '#!/bin/sh\nexit 2\n' >"$work/bin/getent"
chmod +x "$work/bin/getent"

# Runs maintainer script $1 with the arguments that follow; its calls and
# output are left in $work/calls and $work/output.
run() {
  : >"$work/calls"
  PATH="$work/bin:$PATH" sh "$control/$1" "${@:2}" >"$work/output" 2>&1 ||
    fail "$1 $* failed: $(cat "$work/output")"
}
called() { grep -qxF -- "$1" "$work/calls" || fail "expected the call \"$1\"; calls: $(cat "$work/calls")"; }
not_called() { ! grep -q -- "$1" "$work/calls" || fail "unexpected call $1: $(cat "$work/calls")"; }

dir=/opt/veltramonde
unit=SrvVeltramonde.service

# A first install, systemd not running, no settings yet.
run postinst configure ""
called "adduser --system --group --quiet --home /nonexistent --no-create-home --gecos Veltramonde data export veltramonde"
called "chown root:veltramonde $dir"
called "deb-systemd-helper enable $unit"
not_called deb-systemd-invoke
[ "$(stat -c %a "$dir")" = 1770 ] || fail "$dir has mode $(stat -c %a "$dir"), not 1770"

# systemd running, still no settings: enabled, not started, told what to do.
mkdir -p /run/systemd/system
run postinst configure ""
not_called deb-systemd-invoke
grep -q "Tarvesk.ini" "$work/output" || fail "postinst does not tell to write Tarvesk.ini"

# With a settings file (any case): made readable for the service, started.
echo "[Tarvesk]" >"$dir/TARVESK.ini"
chmod 0644 "$dir/TARVESK.ini"
echo "entry" >"$dir/Veltramonde.log"
# The service's files an earlier run as root left are given to the service's
# user, never through a link planted in their place.
echo "{}" >"$dir/Veltramonde.status"
echo "root:x:0:0" >"$work/passwd"
ln -s "$work/passwd" "$dir/Veltramonde.lock"
run postinst configure ""
called "chgrp -h veltramonde $dir/TARVESK.ini"
called "chown -h veltramonde:veltramonde $dir/Veltramonde.log"
called "chown -h veltramonde:veltramonde $dir/Veltramonde.status"
not_called "Veltramonde.lock"
called "deb-systemd-invoke start $unit"
[ "$(stat -c %a "$dir/TARVESK.ini")" = 640 ] || fail "the settings file is not 0640"
rm -f "$dir/Veltramonde.lock" "$dir/Veltramonde.status"
mv "$dir/Veltramonde.log" "$work/Veltramonde.log"
ln -s "$work/passwd" "$dir/Veltramonde.log"
run postinst configure ""
not_called "Veltramonde\.log$"
rm -f "$dir/Veltramonde.log"
mv "$work/Veltramonde.log" "$dir/Veltramonde.log"

# An upgrade restarts it.
run postinst configure 0.9.0
called "deb-systemd-invoke restart $unit"

# Removal stops it; purge forgets the unit and removes what the service
# wrote, but not the settings file.
run prerm remove
called "deb-systemd-invoke stop $unit"
touch "$dir/Movimentacao_Veltramonde_1_2024-01-01.xml"
run postrm purge
called "deb-systemd-helper purge $unit"
[ ! -e "$dir/Veltramonde.log" ] || fail "purge left the log"
[ ! -e "$dir/Movimentacao_Veltramonde_1_2024-01-01.xml" ] || fail "purge left a document"
[ -e "$dir/TARVESK.ini" ] || fail "purge removed the settings file"

rm -rf "$work"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "the maintainer scripts do what they should"
