#!/usr/bin/env bash
# Tests the Windows installer under Wine:
#   test-installer.sh SETUP.exe PROGRAM.exe PROGRAM32.exe VERSION CHECK.ps1 [TRIPLE]
# SETUP.exe is build-windows/srvveltramonde-setup.exe, PROGRAM.exe and
# PROGRAM32.exe the stripped 64-bit and 32-bit programs it carries, VERSION
# the project's version, CHECK.ps1 the
# monitoring check it carries (monitoring/srvveltramonde-check-upload.ps1),
# TRIPLE the mingw-w64 tools' prefix (x86_64-w64-mingw32) that builds the
# stand-in for another program. Run by ctest
# (installer_under_wine) in the Wine prefix of wine-env.sh ($WINEPREFIX).
# The setup is a 32-bit program: Wine's 32-bit side must be installed.
#
# The choice of executable: with a 64-bit client registered as the default
# Firebird instance (as for the steps below), with none, with only a 32-bit
# one (in the 32-bit system folder, or registered in the 32-bit view), with
# one that Tarvesk.ini names, an upgrade that keeps its choice until the
# client of its word size is gone, and a 32-bit Windows (a prefix of its
# own, made with WINEARCH=win32), where only the 32-bit program runs. The
# clients are stand-ins: the setup only reads their headers.
#
# A silent install (files, the service's registration and configuration,
# Add/Remove Programs), a silent upgrade of the running service with the
# shop's Tarvesk.ini and Veltramonde.log in the folder (kept byte for byte,
# the program replaced, the service running again), and a silent uninstall
# (service, program files and registrations gone, the shop's files kept).
#
# Then the take-over of another program registered as SrvVeltramonde in
# C:\Legado (stand-in-service.c, with and without a version resource):
# running, then upgraded, then uninstalled without putting it back; stopped,
# then uninstalled with /RESTAURAR; the refusals (a service that cannot be
# stopped, a folder that cannot be written) that change nothing; and a
# take-over undone when our registration fails (a setup built here by makensis).
#
# The prefix must not hold the service or the install folders beforehand;
# whatever the outcome, the test removes what it made (the service, the
# folders, the registry keys) and ends the Wine server when it started it.
set -euo pipefail
setup=$1 program=$2 program32=$3 version=$4 check_script=$5 triple=${6:-x86_64-w64-mingw32}
. "$(dirname "$0")/wine-env.sh"

service=SrvVeltramonde
folder_w='C:\Program Files\Veltramonde'
folder="$WINEPREFIX/drive_c/Program Files/Veltramonde"
services_key='HKLM\System\CurrentControlSet\Services\SrvVeltramonde'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SrvVeltramonde'
eventlog_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\SrvVeltramonde'
legacy_w='C:\Legado'
legacy="$WINEPREFIX/drive_c/Legado"
instances_key='HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances'
# The system folders of 64-bit and of 32-bit programs.
system_folder64="$WINEPREFIX/drive_c/windows/system32"
system_folder32="$WINEPREFIX/drive_c/windows/syswow64"
work="$(mktemp -d)"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {  # check DESCRIPTION COMMAND...: passes when COMMAND succeeds
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# The setup is a 32-bit program: on a machine that runs no 32-bit program at
# all, this test is skipped (exit status 77, ctest's SKIP_RETURN_CODE), and
# says why; it is never reported as passed there.
if ! why="$("$(dirname "$0")/runs-32bit.sh")"; then
  echo "test-installer: skipped: $why" >&2
  exit 77
fi

# A Wine server of this prefix that runs already (scripts/test-windows.sh
# keeps one up) is left up; one this test starts is ended at the end.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINEBOOT" -i </dev/null >/dev/null 2>&1
fi
# wineserver -p: 0 when it started the server, 2 when one was running.
own_server=
"$WINESERVER" -p && own_server=yes || [ $? = 2 ]

# Without Wine's 32-bit side a 32-bit program ends at once with exit code 0
# and does nothing: that must not pass for a silent install.
if [ ! -d "$system_folder32" ]; then
  echo "test-installer: the setup is a 32-bit program, and the prefix $WINEPREFIX cannot run one:" \
    "it needs Wine's 32-bit side (wine32, which scripts/build-windows.sh installs) and a prefix made" \
    "with it" >&2
  [ -n "$own_server" ] && "$WINESERVER" -k 2>/dev/null
  exit 1
fi

# registered: whether the service control manager knows the service.
registered() { "$WINE" sc query "$service" >/dev/null 2>&1; }
state() { "$WINE" sc query "$service" 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
# wine_reg ARGUMENTS...: reg.exe in the registry's 64-bit view, where the
# setup writes on a 64-bit Windows (a 32-bit program, it asks for that view):
# Debian's wine command runs the 32-bit reg.exe once Wine's 32-bit side is
# installed, and that one would use the 32-bit view.
wine_reg() { wine_reg_view 64 "$@"; }
# wine_reg_view VIEW ARGUMENTS...: reg.exe in the registry's VIEW (64 or 32).
wine_reg_view() { local view=$1; shift; "$WINE" reg "$@" "/reg:$view"; }
# key_text KEY: the registry key as text (reg export writes UTF-16).
key_text() {
  rm -f "$work/key.reg"
  wine_reg export "$1" "$($WINE winepath -w "$work/key.reg" 2>/dev/null)" /y >/dev/null 2>&1 || return 1
  iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r'
}
# registration: the service's registration as text, as Windows keeps it:
# without the mark that Wine adds to a service that a 32-bit program (the
# setup) registers, which Wine reads only for a program in the system folder.
registration() { key_text "$services_key" | grep -vxF '"WOW64"=dword:00000001' | cat -s; }
key_exists() { wine_reg query "$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }
unregistered() { ! registered; }

cleanup() {
  set +e
  rm -f "$system_folder64/fbclient.dll" "$system_folder32/fbclient.dll"
  restore_instances
  if registered; then
    [ -d "$legacy" ] && touch "$legacy/standin.quit"
    "$WINE" sc stop "$service" >/dev/null 2>&1
    for _ in $(seq 20); do [ "$(state)" = STOPPED ] && break; sleep 0.5; done
    "$WINE" "$program" -UNINSTALL -SILENT >/dev/null 2>&1
  fi
  wine_reg delete "$uninstall_key" /f >/dev/null 2>&1
  wine_reg delete "$eventlog_key" /f >/dev/null 2>&1
  [ -d "$legacy" ] && chattr -i "$legacy" 2>/dev/null
  [ -n "${temp_log:-}" ] && rm -f "$temp_log"
  if [ -d "$work/win32-prefix" ]; then
    WINEPREFIX="$work/win32-prefix" "$WINESERVER" -k 2>/dev/null
    WINEPREFIX="$work/win32-prefix" "$WINESERVER" -w 2>/dev/null
  fi
  rm -rf "$folder" "$legacy" "$work"
  if [ -n "$own_server" ]; then "$WINESERVER" -k 2>/dev/null; "$WINESERVER" -w 2>/dev/null; fi
}

# The default Firebird instance that the prefix names in each view (the
# scenarios register the tests' client bridge there), put back at the end.
instance_in() {
  { wine_reg_view "$1" query "$instances_key" /v DefaultInstance 2>/dev/null || true; } |
    tr -d '\r' | sed -n 's/^ *DefaultInstance *REG_SZ *//p'
}
register_instance() {  # register_instance VIEW FOLDER_W, or VIEW "" for none
  if [ -n "$2" ]; then
    wine_reg_view "$1" add "$instances_key" /v DefaultInstance /t REG_SZ /d "$2" /f >/dev/null 2>&1
  else
    wine_reg_view "$1" delete "$instances_key" /v DefaultInstance /f >/dev/null 2>&1 || true
  fi
}
instance64_before="$(instance_in 64)" instance32_before="$(instance_in 32)"
restore_instances() {
  register_instance 64 "$instance64_before"
  register_instance 32 "$instance32_before"
}

if registered || [ -e "$folder" ] || [ -e "$legacy" ] || [ -e "$system_folder64/fbclient.dll" ] ||
  [ -e "$system_folder32/fbclient.dll" ]; then
  echo "test-installer: the prefix $WINEPREFIX already holds the service $service, $folder_w," \
    "$legacy_w or a fbclient.dll in a system folder; remove them (or use another WINEPREFIX)" >&2
  rm -rf "$work"
  [ -n "$own_server" ] && "$WINESERVER" -k 2>/dev/null
  exit 1
fi
trap cleanup EXIT

# Stand-ins for a 64-bit and a 32-bit Firebird client, each in a folder of
# its own, as an installed Firebird has it.
printf 'int fb_get_master_interface(void) { return 0; }\n' >"$work/client.c"
mkdir -p "$work/client64" "$work/client32"
"$triple-gcc" -shared -o "$work/client64/fbclient.dll" "$work/client.c"
i686-w64-mingw32-gcc -shared -o "$work/client32/fbclient.dll" "$work/client.c"
client64_w="$("$WINE" winepath -w "$work/client64" 2>/dev/null)"
client32_w="$("$WINE" winepath -w "$work/client32" 2>/dev/null)"
# The steps below install the 64-bit program: a 64-bit client is the
# registered default instance, and no other is anywhere.
register_instance 64 "$client64_w"
register_instance 32 ""

# --- silent install -----------------------------------------------------------
"$WINE" "$setup" /S && rc=0 || rc=$?
check "the installer ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the program installed is the stripped 64-bit one" cmp -s "$program" "$folder/srvveltramonde.exe"
check "Setup.log says which and why" \
  grep -qF "Installing the 64-bit srvveltramonde.exe, because the Firebird client $client64_w\\fbclient.dll is 64-bit." \
  "$folder/Setup.log"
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

# --- another program registered as SrvVeltramonde: take-over -----------------
# The stand-in: with a version resource of another company (a running
# service) and without one (a stopped one); built here, like a program of
# another vendor, with the mingw-w64 tools.
cat >"$work/other.rc" <<'RC'
1 VERSIONINFO
FILEVERSION 4,2,0,7
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Tarvesk Sistemas"
      VALUE "ProductName", "Exportador Tarvesk"
      VALUE "FileVersion", "4.2.0.7"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
stand_in_source="$(dirname "$0")/stand-in-service.c"
"$triple-windres" -O coff "$work/other.rc" "$work/other-rc.o"
"$triple-gcc" -O1 -municode -o "$work/other-versioned.exe" "$stand_in_source" "$work/other-rc.o"
"$triple-gcc" -O1 -municode -o "$work/other-bare.exe" "$stand_in_source"

# register_other STAND-IN START [ARGUMENT]: the stand-in as C:\Legado\SrvVeltramonde.exe,
# registered as the service with start type START (auto, demand), with the
# shop's Tarvesk.ini and Veltramonde.log beside it.
register_other() {
  mkdir -p "$legacy"
  cp "$1" "$legacy/SrvVeltramonde.exe"
  cp "$work/Tarvesk.ini" "$legacy/Tarvesk.ini"
  cp "$work/Veltramonde.log" "$legacy/Veltramonde.log"
  "$WINE" sc create "$service" binPath= "\"$legacy_w\\SrvVeltramonde.exe\"${3:+ $3}" start= "$2" \
    DisplayName= "Exportador Tarvesk" >/dev/null 2>&1
}
start_service() {
  "$WINE" sc start "$service" >/dev/null 2>&1 || true
  for _ in $(seq 20); do [ "$(state)" = RUNNING ] && break; sleep 0.5; done
}
listing() { ls -A "$1" | sort | tr '\n' ' '; }
# uninstall_in_place FOLDER_W [SWITCH]: the uninstaller, run in place and waited for.
uninstall_in_place() {
  printf '@"%s\\Uninstall.exe" /S %s _?=%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$1" "${2:-}" "$1" >"$work/uninstall.cmd"
  "$WINE" cmd /c "$("$WINE" winepath -w "$work/uninstall.cmd" 2>/dev/null)"
}
shop_log_kept() {  # the running service may append to the shop's log
  cmp -s "$work/Veltramonde.log" <(head -c "$(stat -c %s "$work/Veltramonde.log")" "$legacy/Veltramonde.log")
}

# A running service of another program, started on demand, with the shop's
# settings and log.
printf '[Tarvesk]\r\nServidor=farmácia-01\r\nCaminho=D:\\Dados\\TARVESK.FDB\r\n' >"$work/Tarvesk.ini"
printf '2024-03-05 10:00:00 registro do programa anterior, não apagar\r\n' >"$work/Veltramonde.log"
register_other "$work/other-versioned.exe" demand
start_service
check "the other program runs before the take-over" [ "$(state)" = RUNNING ]
"$WINE" "$setup" /S && rc=0 || rc=$?
check "the take-over ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the other program is kept aside, byte for byte" \
  cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.anterior.exe"
check "ours is installed in the other's folder" cmp -s "$program" "$legacy/srvveltramonde.exe"
check "the other's name is free (no SrvVeltramonde.exe besides ours)" [ ! -e "$legacy/SrvVeltramonde.exe" ]
check "the take-over keeps Tarvesk.ini byte for byte" cmp -s "$work/Tarvesk.ini" "$legacy/Tarvesk.ini"
check "the take-over keeps Veltramonde.log" shop_log_kept
config="$(key_text "$services_key" || true)"
for line in '"ImagePath"="\"C:\\Legado\\srvveltramonde.exe\""' '"Start"=dword:00000003' \
  '"DisplayName"="Veltramonde - Exportação de Dados"' '"ObjectName"="LocalSystem"'; do
  check "after the take-over: $line" grep -qxF "$line" <<<"$config"
done
check "ours runs, as the other did" [ "$(state)" = RUNNING ]
for text in 'registered for another program: "C:\Legado\SrvVeltramonde.exe" (Exportador Tarvesk version 4.2.0.7)' \
  'renamed to C:\Legado\SrvVeltramonde.anterior.exe' \
  'registered for C:\Legado\srvveltramonde.exe (on demand' 'started again'; do
  check "Setup.log tells: $text" grep -qF "$text" "$legacy/Setup.log"
done
entry="$(key_text "$uninstall_key" || true)"
for line in '"InstallLocation"="C:\\Legado"' '"PreviousCommand"="\"C:\\Legado\\SrvVeltramonde.exe\""' \
  '"PreviousStart"=dword:00000003' '"PreviousKeptAs"="C:\\Legado\\SrvVeltramonde.anterior.exe"'; do
  check "the take-over is recorded: $line" grep -qxF "$line" <<<"$entry"
done
# Ours reads the settings the other program left: the first cycle continues
# from the host's last exported day and register, which are in its database.
"$WINE" "$legacy/srvveltramonde.exe" -check >"$work/check.out" 2>&1 || true
check "ours reads the other's Tarvesk.ini" grep -qaF 'Settings file: C:\Legado\Tarvesk.ini' "$work/check.out"
check "ours reads its Servidor" grep -qa 'Servidor *= "farm' "$work/check.out"
check "ours reads its Caminho" grep -qaF '"D:\\Dados\\TARVESK.FDB"' "$work/check.out"

# An upgrade after a take-over is an upgrade of ours.
"$WINE" "$setup" /S && rc=0 || rc=$?
check "the upgrade after a take-over ends with 0 (got $rc)" [ "$rc" = 0 ]
check "it leaves the program kept aside alone" \
  cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.anterior.exe"
check "it replaces ours" cmp -s "$program" "$legacy/srvveltramonde.exe"
check "it keeps the start type" [ "$(key_text "$services_key" || true)" = "$config" ]
check "ours runs again" [ "$(state)" = RUNNING ]
check "the take-over is still recorded" \
  grep -qxF '"PreviousKeptAs"="C:\\Legado\\SrvVeltramonde.anterior.exe"' <<<"$(key_text "$uninstall_key" || true)"

# Uninstalled without putting the other back (silent, no /RESTAURAR).
uninstall_in_place "$legacy_w" && rc=0 || rc=$?
check "the uninstall after a take-over ends with 0 (got $rc)" [ "$rc" = 0 ]
check "no service is left" unregistered
check "Add/Remove Programs forgot it, and the record" key_absent "$uninstall_key"
check "the other program stays aside, byte for byte" \
  cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.anterior.exe"
rm -f "$legacy/Uninstall.exe"
check "only the shop's files and the other program are left" \
  [ "$(listing "$legacy")" = "SrvVeltramonde.anterior.exe Tarvesk.ini Veltramonde.log " ]
check "the uninstall keeps Tarvesk.ini byte for byte" cmp -s "$work/Tarvesk.ini" "$legacy/Tarvesk.ini"

# A stopped service of another program without a version resource, started
# automatically; put back by the uninstaller with /RESTAURAR.
rm -rf "$legacy"
register_other "$work/other-bare.exe" auto
wine_reg add "$eventlog_key" /v EventMessageFile /t REG_EXPAND_SZ /d "$legacy_w\\SrvVeltramonde.exe" /f >/dev/null 2>&1
other_config="$(registration || true)"
"$WINE" "$setup" /S && rc=0 || rc=$?
check "the take-over of a stopped service ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the stopped one is kept aside" cmp -s "$work/other-bare.exe" "$legacy/SrvVeltramonde.anterior.exe"
check "ours is installed" cmp -s "$program" "$legacy/srvveltramonde.exe"
check "ours stays stopped, as the other was" [ "$(state)" = STOPPED ]
check "ours starts automatically, as the other did" \
  grep -qxF '"Start"=dword:00000002' <<<"$(key_text "$services_key" || true)"
check "Setup.log tells the other has no version resource" \
  grep -qF '"C:\Legado\SrvVeltramonde.exe" (no version resource)' "$legacy/Setup.log"
uninstall_in_place "$legacy_w" /RESTAURAR && rc=0 || rc=$?
check "the uninstall with /RESTAURAR ends with 0 (got $rc)" [ "$rc" = 0 ]
check "the other program is back under its name" cmp -s "$work/other-bare.exe" "$legacy/SrvVeltramonde.exe"
check "it is registered again as before" [ "$(registration || true)" = "$other_config" ]
check "its event log source names it again" \
  grep -qF 'REG_EXPAND_SZ    C:\Legado\SrvVeltramonde.exe' <<<"$(wine_reg query "$eventlog_key" /v EventMessageFile 2>/dev/null | tr -d '\r')"
rm -f "$legacy/Uninstall.exe"
check "nothing of ours is left" [ "$(listing "$legacy")" = "SrvVeltramonde.exe Tarvesk.ini Veltramonde.log " ]
check "Add/Remove Programs forgot ours" key_absent "$uninstall_key"
start_service
check "the program put back runs as the service" [ "$(state)" = RUNNING ]
"$WINE" sc stop "$service" >/dev/null 2>&1 || true
for _ in $(seq 20); do [ "$(state)" = STOPPED ] && break; sleep 0.5; done

# Refusals: nothing changes. A running service that accepts no stop...
"$WINE" sc delete "$service" >/dev/null 2>&1
for _ in $(seq 20); do registered || break; sleep 0.5; done
rm -f "$legacy/Setup.log"
register_other "$work/other-versioned.exe" auto -nostop
start_service
other_config="$(registration || true)"
before="$(listing "$legacy")"
"$WINE" "$setup" /S && rc=0 || rc=$?
check "a service that cannot be stopped: the setup ends with 2 (got $rc)" [ "$rc" = 2 ]
check "the other program is untouched" cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.exe"
check "no file but Setup.log is added" [ "$(listing "$legacy")" = "Setup.log $before" ]
check "the registration is untouched" [ "$(registration || true)" = "$other_config" ]
check "the other still runs" [ "$(state)" = RUNNING ]
check "Add/Remove Programs is untouched" key_absent "$uninstall_key"
check "Setup.log says why" \
  grep -qF 'Cannot stop the service SrvVeltramonde' "$legacy/Setup.log"
check "Setup.log says nothing changed" grep -qF 'Nothing was changed' "$legacy/Setup.log"
touch "$legacy/standin.quit"
for _ in $(seq 20); do [ "$(state)" = STOPPED ] && break; sleep 0.5; done
rm -f "$legacy/standin.quit" "$legacy/Setup.log"

# ...and a folder that cannot be written (immutable; needs chattr's right).
temp_log="$("$WINE" winepath -u "$("$WINE" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)/SrvVeltramonde-Setup.log"
if chattr +i "$legacy" 2>/dev/null; then
  rm -f "$temp_log"
  before="$(listing "$legacy")"
  "$WINE" "$setup" /S && rc=0 || rc=$?
  chattr -i "$legacy"
  check "a folder that cannot be written: the setup ends with 2 (got $rc)" [ "$rc" = 2 ]
  check "the folder is untouched" [ "$(listing "$legacy")" = "$before" ]
  check "the other program is untouched there" cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.exe"
  check "its registration is untouched" [ "$(registration || true)" = "$other_config" ]
  check "the setup says why in the temporary folder's log" \
    grep -qF 'the folder C:\Legado cannot be written. Nothing was changed.' "$temp_log"
else
  echo "skipped: a folder that cannot be written (chattr +i needs CAP_LINUX_IMMUTABLE)"
fi

# A take-over that fails half-way is undone: a setup built here around a
# program whose -INSTALL fails (the stand-in, not started as a service).
"$WINE" sc delete "$service" >/dev/null 2>&1
for _ in $(seq 20); do registered || break; sleep 0.5; done
rm -f "$legacy/Setup.log"
register_other "$work/other-versioned.exe" demand
start_service
other_config="$(registration || true)"
before="$(listing "$legacy")"
if makensis -V1 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM="$work/other-bare.exe" \
  -DPROGRAM32="$work/other-bare.exe" \
  -DCHECK_SCRIPT="$check_script" -DOUTFILE="$work/failing-setup.exe" \
  "$(dirname "$0")/../../packaging/windows/srvveltramonde.nsi" >/dev/null; then
  "$WINE" "$work/failing-setup.exe" /S && rc=0 || rc=$?
  check "a take-over whose registration fails ends with 2 (got $rc)" [ "$rc" = 2 ]
  check "after the undo, the other program is back under its name" cmp -s "$work/other-versioned.exe" "$legacy/SrvVeltramonde.exe"
  check "nothing but Setup.log is left of the attempt" [ "$(listing "$legacy")" = "Setup.log $before" ]
  check "the other registration is back" [ "$(registration || true)" = "$other_config" ]
  check "the other runs again" [ "$(state)" = RUNNING ]
  check "Add/Remove Programs is untouched after the undo" key_absent "$uninstall_key"
  check "Setup.log says it was undone" grep -qF 'The take-over was undone' "$legacy/Setup.log"
else
  fail "makensis cannot build a setup around the stand-in"
fi

# --- which executable: the word size of the client found -------------------
# The stand-in for another program goes; the setup installs ours into the
# default folder from here on.
touch "$legacy/standin.quit"
for _ in $(seq 20); do [ "$(state)" = STOPPED ] && break; sleep 0.5; done
"$WINE" sc delete "$service" >/dev/null 2>&1
for _ in $(seq 20); do registered || break; sleep 0.5; done
rm -rf "$legacy"

# installs_program DESCRIPTION BITS REASON: the setup, run silently,
# installs the BITS-bit program into the default folder and Setup.log says
# it does because REASON.
installs_program() {
  local what=$1 bits=$2 reason=$3 expected=$program
  [ "$bits" = 32 ] && expected=$program32
  "$WINE" "$setup" /S && rc=0 || rc=$?
  check "$what: the setup ends with 0 (got $rc)" [ "$rc" = 0 ]
  check "$what: the $bits-bit program is installed" cmp -s "$expected" "$folder/srvveltramonde.exe"
  check "$what: Setup.log says so" \
    grep -qF "Installing the $bits-bit srvveltramonde.exe, because $reason" "$folder/Setup.log"
  check "$what: the service is registered" registered
}
# removed: the service uninstalled and the default folder gone.
removed() {
  uninstall_in_place "$folder_w" >/dev/null 2>&1
  rm -rf "$folder"
  ! registered
}

register_instance 64 ""
installs_program "no client anywhere" 32 "no Firebird client was found"
check "no client: removed" removed

register_instance 32 "$client32_w"
installs_program "a 32-bit client registered in the 32-bit view" 32 \
  "the Firebird client $client32_w\\fbclient.dll is 32-bit and no 64-bit one was found"
check "32-bit view: removed" removed
register_instance 32 ""

# The 64-bit system folder is found although a 32-bit program sees the
# 32-bit one by that name.
cp "$work/client64/fbclient.dll" "$system_folder64/fbclient.dll"
cp "$work/client32/fbclient.dll" "$system_folder32/fbclient.dll"
installs_program "clients of both word sizes in the system folders" 64 \
  'the Firebird client C:\windows\System32\fbclient.dll is 64-bit'
check "both system folders: removed" removed

# Tarvesk.ini's choice, then upgrades: the choice is kept while a client of
# its word size is there, and follows the client when it is gone.
mkdir -p "$folder"
printf '[Veltramonde]\r\nClienteFirebird=%s\\fbclient.dll\r\n' "$client32_w" >"$folder/Tarvesk.ini"
installs_program "Tarvesk.ini names a 32-bit client" 32 \
  "Tarvesk.ini names the 32-bit Firebird client $client32_w\\fbclient.dll ([Veltramonde] ClienteFirebird)"
printf '[Veltramonde]\r\nServidor=localhost\r\n' >"$folder/Tarvesk.ini"
installs_program "an upgrade, the 32-bit client still there" 32 \
  'the 32-bit one was installed before and the 32-bit Firebird client C:\windows\SysWOW64\fbclient.dll is still there'
rm "$system_folder32/fbclient.dll"
installs_program "an upgrade, only a 64-bit client left" 64 \
  'the Firebird client C:\windows\System32\fbclient.dll is 64-bit'
check "the upgrades keep Tarvesk.ini" grep -qF 'Servidor=localhost' "$folder/Tarvesk.ini"
check "upgrades: removed" removed

# --- a 32-bit Windows: the setup runs there and installs the 32-bit program
# whatever client is registered (a prefix of the test's own, made 32-bit).
win32_prefix="$work/win32-prefix"
loader32=/usr/lib/wine/wine
[ -x "$loader32" ] || loader32=$WINE
on_win32() { WINEPREFIX="$win32_prefix" "$loader32" "$@"; }
# Read from the registration the service control manager keeps: Wine's
# 32-bit sc answers every other query with an error.
registered_on_win32() {
  { on_win32 reg query "$services_key" /v ImagePath 2>/dev/null || true; } |
    grep -qF 'C:\Program Files\Veltramonde\srvveltramonde.exe'
}
if WINEPREFIX="$win32_prefix" WINEARCH=win32 "$WINEBOOT" -i </dev/null >/dev/null 2>&1; then
  # A server kept up, so that the service control manager stays up between
  # the setup and the question whether it registered the service.
  WINEPREFIX="$win32_prefix" "$WINESERVER" -p || true
  on_win32 wineboot </dev/null >/dev/null 2>&1
  on_win32 reg add "$instances_key" /v DefaultInstance /t REG_SZ /d "$client64_w" /f >/dev/null 2>&1
  on_win32 "$setup" /S && rc=0 || rc=$?
  win32_folder="$win32_prefix/drive_c/Program Files/Veltramonde"
  check "a 32-bit Windows: the setup ends with 0 (got $rc)" [ "$rc" = 0 ]
  check "a 32-bit Windows: the 32-bit program is installed" \
    cmp -s "$program32" "$win32_folder/srvveltramonde.exe"
  check "a 32-bit Windows: Setup.log says why" \
    grep -qF 'Installing the 32-bit srvveltramonde.exe, because this Windows is 32-bit.' \
    "$win32_folder/Setup.log"
  check "a 32-bit Windows: the service is registered" registered_on_win32
else
  fail "a 32-bit Windows: Wine cannot make a 32-bit prefix"
fi
WINEPREFIX="$win32_prefix" "$WINESERVER" -k 2>/dev/null || true
WINEPREFIX="$win32_prefix" "$WINESERVER" -w 2>/dev/null || true

if [ "$failures" -gt 0 ]; then
  echo "test-installer: $failures check(s) failed" >&2
  exit 1
fi
echo "test-installer: all checks passed"
