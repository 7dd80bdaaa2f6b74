#!/usr/bin/env bash
# Runs the package's maintainer scripts as dpkg would, without changing this
# machine: in a private mount namespace (run it under
# "unshare -m --propagation private"), the unpacked package's opt/ is
# mounted over /opt, an empty tmpfs over /run (so systemd may be made to
# look running), and copies of /etc/passwd and /etc/group that also hold
# the service's account over those two files. chown, chgrp and chmod are
# the real ones, so the check sees what the scripts do to files; the
# commands that would change the machine (adduser, deb-systemd-helper,
# deb-systemd-invoke, systemctl) are stubs that only record their calls.
#
# The service's account may write in the program's folder: the check plants
# symbolic and hard links there to files of root's outside it, and those
# files must come out untouched.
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

dir=/opt/veltramonde
unit=SrvVeltramonde.service
account=veltramonde

mount --bind "$unpacked/opt" /opt
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd

# The service's account, seen only in this mount namespace, under an id
# that no user or group of this machine has.
id="$(awk -F: '{ used[$3] = 1 } END { for (i = 64990; i > 60000; i--) if (!(i in used)) { print i; exit } }' \
  /etc/passwd /etc/group)"
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "$account:x:$id:$id:Veltramonde data export:/nonexistent:/usr/sbin/nologin" >>"$work/passwd"
echo "$account:x:$id:" >>"$work/group"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group

mkdir -p "$work/bin" "$work/no-user"
for command in adduser deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$work" >"$work/bin/$command"
  chmod +x "$work/bin/$command"
done
# For a first install: no such user yet.
printf '#!/bin/sh\nexit 2\n' >"$work/no-user/getent"
chmod +x "$work/no-user/getent"

# Runs maintainer script $1 with the arguments that follow; its calls and
# output are left in $work/calls and $work/output. With EXTRA_PATH, those
# commands come first.
run() {
  : >"$work/calls"
  PATH="${EXTRA_PATH:+$EXTRA_PATH:}$work/bin:$PATH" sh "$control/$1" "${@:2}" >"$work/output" 2>&1 ||
    fail "$1 $* failed: $(cat "$work/output")"
}
called() { grep -qxF -- "$1" "$work/calls" || fail "expected the call \"$1\"; calls: $(cat "$work/calls")"; }
not_called() { ! grep -q -- "$1" "$work/calls" || fail "unexpected call $1: $(cat "$work/calls")"; }
# Owner, group and mode of a name, never following a link.
state() { stat -c '%U:%G %a' -- "$1"; }

# A first install, systemd not running, no settings yet.
EXTRA_PATH="$work/no-user" run postinst configure ""
called "adduser --system --group --quiet --home /nonexistent --no-create-home --gecos Veltramonde data export $account"
called "deb-systemd-helper enable $unit"
not_called deb-systemd-invoke
[ "$(state "$dir")" = "root:$account 1770" ] || fail "$dir is $(state "$dir"), not root:$account 1770"

# systemd running, still no settings: enabled, not started, told what to do.
mkdir -p /run/systemd/system
run postinst configure ""
not_called adduser
not_called deb-systemd-invoke
grep -q "Tarvesk.ini" "$work/output" || fail "postinst does not tell to write Tarvesk.ini"

# Files of root's outside the folder, which links planted in it point to:
# they must keep their owner, mode and content.
victims="$unpacked/victims"
mkdir -p "$victims"
plant() { # NAME KIND
  local path="$dir/$1" victim="$victims/$1"
  case "$2" in
    root-file | account-file | other-file)
      echo "entry" >"$path"
      chmod 0644 "$path"
      ;;
    symlink | hardlink)
      echo "secret" >"$victim"
      chmod 0600 "$victim"
      ;;
  esac
  case "$2" in
    account-file)
      chown "$account:$account" "$path"
      chmod 0640 "$path"
      ;;
    other-file) chown nobody:nogroup "$path" ;;
    symlink)
      ln -s "$victim" "$path"
      chown -h "$account:$account" "$path"
      ;;
    # Through the unpacked tree: a hard link cannot cross the mount on /opt.
    hardlink) ln "$victim" "$unpacked$path" ;;
  esac
}

# What postinst finds on an upgrade, in rounds: name, what it is, and what
# it must be afterwards (owner:group mode, never following a link; "-" for
# a link, which stays a link and whose target stays as it was). Root's
# files that the service writes are given to the service; the settings
# file of root's is made readable by the service's group alone; links,
# files with other names and files of other owners are left alone.
upgrade_cases="
1 Veltramonde.log      root-file    $account:$account 644
1 Veltramonde.log.lock account-file $account:$account 640
1 Veltramonde.lock     other-file   nobody:nogroup 644
1 Veltramonde.status   symlink      -
1 Tarvesk.ini          root-file    root:$account 640
2 Veltramonde.log      symlink      -
2 Veltramonde.log.lock hardlink     -
2 Veltramonde.lock     root-file    $account:$account 644
2 Veltramonde.status   hardlink     -
2 TARVESK.INI          symlink      -
2 tarvesk.ini          hardlink     -
3 Veltramonde.status   root-file    $account:$account 644
3 TarVesk.ini          account-file $account:$account 640
"
for round in 1 2 3; do
  find "$dir" "$victims" -mindepth 1 -maxdepth 1 ! -name srvveltramonde -exec rm -rf {} +
  while read -r r name kind _; do
    [ "$r" = "$round" ] && plant "$name" "$kind"
  done <<<"$upgrade_cases"
  run postinst configure 0.9.0
  called "deb-systemd-invoke restart $unit"
  while read -r r name kind expected; do
    [ "$r" = "$round" ] || continue
    if [ "$expected" = - ]; then
      if [ "$(state "$victims/$name")" != "root:root 600" ] || [ "$(cat "$victims/$name")" != secret ]; then
        fail "postinst followed the $kind $name to a file of root's: it is now $(state "$victims/$name")"
      fi
      case "$kind" in
        symlink) [ -L "$dir/$name" ] || fail "postinst replaced the symlink $name" ;;
        hardlink) [ "$(stat -c %h "$dir/$name")" = 2 ] || fail "postinst replaced the hard link $name" ;;
      esac
    elif [ "$(state "$dir/$name")" != "$expected" ]; then
      fail "round $round: after postinst, $name ($kind) is $(state "$dir/$name"), not $expected"
    fi
  done <<<"$upgrade_cases"
done
[ "$(state "$dir")" = "root:$account 1770" ] || fail "$dir is $(state "$dir") after an upgrade"

# A first install with the settings file already there starts the service.
find "$dir" -mindepth 1 -maxdepth 1 ! -name srvveltramonde -exec rm -rf {} +
echo "[Tarvesk]" >"$dir/TARVESK.ini"
run postinst configure ""
called "deb-systemd-invoke start $unit"

# Removal stops it.
run prerm remove
called "deb-systemd-invoke stop $unit"

# Purge forgets the unit and removes what the service wrote, never
# following a link; the settings file, files of others and anything that is
# not a file stay. Name, what it is, whether it must stay.
purge_cases="
Veltramonde.log                                            root-file    gone
Veltramonde.log.lock                                       account-file gone
Veltramonde.status                                         account-file gone
Veltramonde.status.4242.tmp                                account-file gone
Veltramonde.damaged                                        account-file gone
Veltramonde.damaged.4242.tmp                               account-file gone
Veltramonde.log.aB3dE9.tmp                                 account-file gone
Movimentacao_Veltramonde_123456780001952024-01-31.xml      account-file gone
Movimentacao_Veltramonde_123456780001952024-01-31.xml.4242.tmp account-file gone
Movimentacao_Veltramonde_2024-01-31.xml                    account-file gone
Veltramonde.lock                                           symlink      gone
TARVESK.ini                                                root-file    stays
Veltramonde.log.1                                          root-file    stays
Movimentacao_Veltramonde_leiame.txt                        root-file    stays
Veltramonde.status.4243.tmp                                directory    stays
"
find "$dir" "$victims" -mindepth 1 -maxdepth 1 ! -name srvveltramonde -exec rm -rf {} +
while read -r name kind _; do
  [ -n "$name" ] || continue
  if [ "$kind" = directory ]; then mkdir "$dir/$name"; else plant "$name" "$kind"; fi
done <<<"$purge_cases"
printf 'Movimentacao_Veltramonde_123456780001952024-01-30.xml\r\n' >"$dir/Veltramonde.damaged"
rm -f "$dir/srvveltramonde" # as dpkg does before postrm
run postrm purge
called "deb-systemd-helper purge $unit"
# A copy still damaged at the receiver is named: no one will repair it now.
grep -q "still holds these copies damaged" "$work/output" &&
  grep -qx "  Movimentacao_Veltramonde_123456780001952024-01-30.xml" "$work/output" ||
  fail "purge did not name the receiver's damaged copy: $(cat "$work/output")"
while read -r name kind expected; do
  [ -n "$name" ] || continue
  if [ "$expected" = gone ] && { [ -e "$dir/$name" ] || [ -L "$dir/$name" ]; }; then
    fail "purge left $name ($kind)"
  elif [ "$expected" = stays ] && [ ! -e "$dir/$name" ]; then
    fail "purge removed $name ($kind)"
  fi
  if [ "$kind" = symlink ] && [ "$(state "$victims/$name")" != "root:root 600" ]; then
    fail "purge followed the symlink $name"
  fi
done <<<"$purge_cases"
[ -d "$dir" ] || fail "purge removed $dir while the settings file was in it"

# With nothing left but what the service wrote, the folder goes too.
find "$dir" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
for name in Veltramonde.log Veltramonde.lock Veltramonde.status; do plant "$name" account-file; done
run postrm purge
[ ! -e "$dir" ] || fail "purge left $dir: $(ls -A "$dir")"

rm -rf "$work"
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "the maintainer scripts do what they should"
