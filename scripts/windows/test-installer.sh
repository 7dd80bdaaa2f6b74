#!/usr/bin/env bash
# Tests the Windows installer under Wine:
#   test-installer.sh SETUP.exe PROGRAM.exe VERSION CHECK.ps1
# SETUP.exe is build-windows/srvveltramonde-setup.exe, PROGRAM.exe the
# stripped program it carries, VERSION the project's version, CHECK.ps1 the
# monitoring check it carries (monitoring/srvveltramonde-check-upload.ps1). Run by ctest
# (installer_under_wine) in the Wine prefix of wine-env.sh ($WINEPREFIX).
#
# A silent install (files, the service's registration and configuration,
# Add/Remove Programs), a silent upgrade of the running service with the
# shop's Tarvesk.ini and Veltramonde.log in the folder (kept byte for byte,
# the program replaced, the service running again), and a silent uninstall
# (service, program files and registrations gone, the shop's files kept).
#
# The prefix must not hold the service or the install folder beforehand;
# whatever the outcome, the test removes what it made (the service, the
# folder, the registry keys) and ends the Wine server when it started it.
set -euo pipefail
setup=$1 program=$2 version=$3 check_script=$4
. "$(dirname "$0")/wine-env.sh"

service=SrvVeltramonde
folder_w='C:\Program Files\Veltramonde'
folder="$WINEPREFIX/drive_c/Program Files/Veltramonde"
services_key='HKLM\System\CurrentControlSet\Services\SrvVeltramonde'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SrvVeltramonde'
eventlog_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\SrvVeltramonde'
work="$(mktemp -d)"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {  # check DESCRIPTION COMMAND...: passes when COMMAND succeeds
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# A Wine server of this prefix that runs already (scripts/test-windows.sh
# keeps one up) is left up; one this test starts is ended at the end.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINEBOOT" -i </dev/null >/dev/null 2>&1
fi
# wineserver -p: 0 when it started the server, 2 when one was running.
own_server=
"$WINESERVER" -p && own_server=yes || [ $? = 2 ]

# registered: whether the service control manager knows the service.
registered() { "$WINE" sc query "$service" >/dev/null 2>&1; }
state() { "$WINE" sc query "$service" 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
# key_text KEY: the registry key as text (reg export writes UTF-16).
key_text() {
  rm -f "$work/key.reg"
  "$WINE" reg export "$1" "$($WINE winepath -w "$work/key.reg" 2>/dev/null)" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r'
}
key_exists() { "$WINE" reg query "$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }
unregistered() { ! registered; }

cleanup() {
  set +e
  if registered; then
    "$WINE" sc stop "$service" >/dev/null 2>&1
    for _ in $(seq 20); do [ "$(state)" = STOPPED ] && break; sleep 0.5; done
    "$WINE" "$program" -UNINSTALL -SILENT >/dev/null 2>&1
  fi
  "$WINE" reg delete "$uninstall_key" /f >/dev/null 2>&1
  "$WINE" reg delete "$eventlog_key" /f >/dev/null 2>&1
  rm -rf "$folder" "$work"
  if [ -n "$own_server" ]; then "$WINESERVER" -k 2>/dev/null; fi
}

if registered || [ -e "$folder" ]; then
  echo "test-installer: the prefix $WINEPREFIX already holds the service $service or $folder_w;" \
    "remove them (or use another WINEPREFIX)" >&2
  rm -rf "$work"
  [ -n "$own_server" ] && "$WINESERVER" -k 2>/dev/null
  exit 1
fi
trap cleanup EXIT

# --- silent install -----------------------------------------------------------
"$WINE" "$setup" /S && rc=0 || rc=$?
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the program installed is the stripped one" cmp -s "$program" "$folder/srvveltramonde.exe"
check "the uninstaller is there" [ -f "$folder/Uninstall.exe" ]
check "the monitoring check is there" cmp -s "$check_script" "$folder/srvveltramonde-check-upload.ps1"
check "no Tarvesk.ini is made" [ ! -e "$folder/Tarvesk.ini" ]
check "the service is registered" registered
check "a fresh install leaves the service stopped" [ "$(state)" = STOPPED ]
# Wine's sc has no qc: the configuration as the service control manager
# keeps it in the registry.
config="$(key_text "$services_key" || true)"
for line in '"Start"=dword:00000002' '"Type"=dword:00000010' '"ObjectName"="LocalSystem"' \
  '"ImagePath"="\"C:\\Program Files\\Veltramonde\\srvveltramonde.exe\""' \
  '"DisplayName"="Veltramonde - Exportação de Dados"'; do
  check "service configuration: $line" grep -qxF "$line" <<<"$config"
done
check "the event log source is registered" key_exists "$eventlog_key"
entry="$(key_text "$uninstall_key" || true)"
for line in "\"DisplayVersion\"=\"$version\"" '"DisplayName"="Veltramonde - Exportação de Dados"' \
  '"InstallLocation"="C:\\Program Files\\Veltramonde"' \
  '"UninstallString"="\"C:\\Program Files\\Veltramonde\\Uninstall.exe\""' \
  '"QuietUninstallString"="\"C:\\Program Files\\Veltramonde\\Uninstall.exe\" /S"'; do
  check "Add/Remove Programs: $line" grep -qxF "$line" <<<"$entry"
done

# --- silent upgrade of the running service ----------------------------------
printf '[Veltramonde]\r\nServidor=farmácia-01\r\nSenhaPrincipal=não mudar\r\n' >"$folder/Tarvesk.ini"
printf '2024-03-05 10:00:00 registro da loja, não apagar\r\n' >"$folder/Veltramonde.log"
cp "$folder/Tarvesk.ini" "$work/Tarvesk.ini" && cp "$folder/Veltramonde.log" "$work/Veltramonde.log"
# An older program than the one the setup carries.
printf 'older build' >>"$folder/srvveltramonde.exe"
"$WINE" sc start "$service" >/dev/null 2>&1 || true
for _ in $(seq 20); do [ "$(state)" = RUNNING ] && break; sleep 0.5; done
check "the service runs before the upgrade" [ "$(state)" = RUNNING ]

"$WINE" "$setup" /S && rc=0 || rc=$?
check "the upgrade ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the upgrade replaces the program" cmp -s "$program" "$folder/srvveltramonde.exe"
check "the upgrade keeps Tarvesk.ini byte for byte" cmp -s "$work/Tarvesk.ini" "$folder/Tarvesk.ini"
# The running service may append to its log; the shop's lines stay as they were.
size=$(stat -c %s "$work/Veltramonde.log")
check "the upgrade keeps Veltramonde.log" cmp -s "$work/Veltramonde.log" <(head -c "$size" "$folder/Veltramonde.log")
check "the service is still registered" registered
check "the service that ran before runs again" [ "$(state)" = RUNNING ]
check "the configuration is the same" [ "$(key_text "$services_key" || true)" = "$config" ]
check "Setup.log tells the stop and the start" \
  grep -q "started again" "$folder/Setup.log"

# --- silent uninstall -----------------------------------------------------------
cp "$folder/Veltramonde.log" "$work/Veltramonde.log"
# Run in place (_?=) so that it is waited for; cmd passes the command line
# as written (the folder has a blank and _?= must not be quoted).
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$folder_w" "$folder_w" >"$work/uninstall.cmd"
"$WINE" cmd /c "$("$WINE" winepath -w "$work/uninstall.cmd" 2>/dev/null)" && rc=0 || rc=$?
check "the uninstaller ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the service is gone" unregistered
check "its registration is gone" key_absent "$services_key"
check "the event log source is gone" key_absent "$eventlog_key"
check "Add/Remove Programs forgot it" key_absent "$uninstall_key"
for file in srvveltramonde.exe srvveltramonde-check-upload.ps1 Setup.log Veltramonde.lock Veltramonde.status; do
  check "$file is removed" [ ! -e "$folder/$file" ]
done
check "the uninstaller keeps Tarvesk.ini byte for byte" cmp -s "$work/Tarvesk.ini" "$folder/Tarvesk.ini"
check "the uninstaller keeps Veltramonde.log byte for byte" cmp -s "$work/Veltramonde.log" "$folder/Veltramonde.log"
# Run in place, the uninstaller cannot delete itself (from Add/Remove
# Programs it runs from a copy and does).
rm -f "$folder/Uninstall.exe"
check "nothing else is left" [ "$(ls -A "$folder" | sort | tr '\n' ' ')" = "Tarvesk.ini Veltramonde.log " ]

if [ "$failures" -gt 0 ]; then
  echo "test-installer: $failures check(s) failed" >&2
  exit 1
fi
echo "test-installer: all checks passed"
