; The Windows installer of SrvVeltramonde: a 32-bit NSIS setup program, so
; that it runs on 32-bit Windows too, built on Debian by makensis (the
; Windows build's target `installer`):
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.3 -DPROGRAM=<64-bit srvveltramonde.exe>
;            -DPROGRAM32=<32-bit srvveltramonde.exe>
;            -DCHECK_SCRIPT=<srvveltramonde-check-upload.ps1>
;            -DOUTFILE=<setup.exe> srvveltramonde.nsi
;
; What it promises:
; - It carries both executables and installs the one whose word size
;   matches the shop's Firebird client (see ChooseProgram): the service
;   loads that client into its own process. Setup.log and the last page
;   say which was installed and why.
; - A fresh install copies srvveltramonde.exe, the monitoring check
;   srvveltramonde-check-upload.ps1 (monitoring/) and Uninstall.exe into the
;   chosen folder (by default "Program Files\Veltramonde"), registers the
;   service with `srvveltramonde.exe -INSTALL -SILENT` and the uninstaller in
;   Add/Remove Programs. It does not start the service: the shop's
;   Tarvesk.ini must be written first.
; - An upgrade (the service already registered) stops the service and waits
;   for it, removes its registration, replaces the program and the
;   monitoring check, registers it
;   again (keeping the start type it had) and starts it again when it was
;   running before.
; - Neither touches Tarvesk.ini or Veltramonde.log: they are the shop's.
; - The uninstaller stops the service, removes its registration and the
;   files the installer put there (and the service's lock and status files),
;   and keeps Tarvesk.ini and Veltramonde.log.
; - Every step that fails stops the setup with a message naming what failed
;   and the program's own output; each step is also appended to Setup.log in
;   the install folder. Silent mode (/S) works for both; exit codes: 0 done,
;   2 failed (the message is in Setup.log), 3 installed but the service,
;   which was running before the upgrade, did not start again.
; - A service SrvVeltramonde whose program is not ours (no version resource
;   of ours, see srvveltramonde.rc.in, and not the one this setup installed)
;   is taken over: before anything is changed the setup checks that it can
;   (the folder is writable, nothing of another program would be
;   overwritten); then it stops that service and waits for it, renames the
;   other program's srvveltramonde.exe (any case) aside to
;   <name>.anterior.exe, removes the other registration, installs ours into
;   that folder (its Tarvesk.ini and Veltramonde.log untouched), registers
;   it with the other's start type and starts it only when the other was
;   running. The other registration is kept in the Add/Remove Programs key
;   (Previous* values), and the uninstaller puts the other program back when
;   asked (interactively, or silently with /RESTAURAR). A take-over that
;   cannot be done changes nothing and exits 2; one that fails half-way is
;   undone. Setup.log and the last page say what was found and done.

!ifndef VERSION
  !error "Give the version: -DVERSION=x.y.z"
!endif
!ifndef PROGRAM
  !error "Give the program to install: -DPROGRAM=<path of srvveltramonde.exe>"
!endif
!ifndef PROGRAM32
  !error "Give the 32-bit program to install: -DPROGRAM32=<path of the 32-bit srvveltramonde.exe>"
!endif
!ifndef CHECK_SCRIPT
  !error "Give the monitoring check to install: -DCHECK_SCRIPT=<path of srvveltramonde-check-upload.ps1>"
!endif
!ifndef OUTFILE
  !define OUTFILE "srvveltramonde-setup.exe"
!endif

!define SERVICE "SrvVeltramonde"
!define PRODUCT "Veltramonde - Exportação de Dados"
!define PUBLISHER "Veltramonde"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${SERVICE}"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
; Where an installed Firebird records its default instance's folder.
!define FIREBIRD_INSTANCES_KEY "SOFTWARE\Firebird Project\Firebird Server\Instances"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"
; How long a stopping service may take before the setup gives up, in
; half-seconds (a cycle that is uploading finishes first).
!define STOP_WAIT_STEPS 240

Target x86-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Veltramonde"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} - instalação"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

Var WasRunning   ; the service was running before the upgrade stopped it
Var Upgrade      ; the service was registered before this setup ran
Var StartType    ; the start type of the registration an upgrade replaces

; A take-over of another program registered as ${SERVICE}; the uninstaller
; reads the same variables back from the Previous* values of UNINSTALL_KEY.
Var TakeOver       ; 1: the registered program is another one
Var TakeOverStep   ; how far it went: 0 nothing changed, 1 stopped, 2 kept aside, 3 unregistered
Var TakeOverReport ; what was done, for the last page (empty, or starting with a blank line)
Var OtherProgram   ; the other program, as its registration names it
Var OtherCommand   ; its registration's command line (ImagePath), as written
Var OtherAbout     ; its version resource's product and version, or "no version resource"
Var OtherStart     ; its registration's start type, type, error control,
Var OtherType      ; display name and account
Var OtherErrorControl
Var OtherDisplayName
Var OtherAccount
Var OtherMessageFile ; its event log source's message file, or "" (none)
Var KeptFrom       ; the file renamed aside (the other's srvveltramonde.exe), or ""
Var KeptAs         ; what it was renamed to
Var CheckExisted   ; 1: the folder held a srvveltramonde-check-upload.ps1 already

Var ProgramBits    ; 64 or 32: the word size of the executable installed
Var ChoiceReport   ; why that one, for Setup.log and the last page

!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnTakeOver
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The service ${SERVICE} is installed in $INSTDIR.$\r$\n$\r$\nWrite the shop's settings into Tarvesk.ini in that folder, check them with$\r$\n  srvveltramonde.exe -check$\r$\nand start the service with$\r$\n  sc start ${SERVICE}$\r$\n(an upgrade keeps Tarvesk.ini and Veltramonde.log, and starts the service again when it was running).$\r$\n$\r$\nInstalled: the $ProgramBits-bit srvveltramonde.exe, because $ChoiceReport.$TakeOverReport"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The service ${SERVICE} and its program were removed.$\r$\n$\r$\nThe shop's files Tarvesk.ini (settings) and Veltramonde.log (log) were kept in $INSTDIR; delete them yourself when they are no longer needed.$TakeOverReport"
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; --- steps shared by the installer and the uninstaller ---------------------

; Note TEXT: shown in the details and appended to Setup.log (to
; %TEMP%\${SERVICE}-Setup.log when the folder cannot be written).
!macro NOTE_FUNCTION un
Function ${un}Note
  Exch $R9
  Push $R8
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  DetailPrint "$R9"
  CreateDirectory "$INSTDIR"
  ClearErrors
  FileOpen $R8 "$INSTDIR\Setup.log" a
  ${If} ${Errors}
    ; A folder that cannot be written (a take-over refused for it): the
    ; note goes to the user's temporary folder instead.
    ClearErrors
    FileOpen $R8 "$TEMP\${SERVICE}-Setup.log" a
  ${EndIf}
  ${IfNot} ${Errors}
    FileSeek $R8 0 END
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    FileWrite $R8 "$2-$1-$0 $4:$5:$6 $R9$\r$\n"
    FileClose $R8
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R8
  Pop $R9
FunctionEnd
!macroend
!insertmacro NOTE_FUNCTION ""
!insertmacro NOTE_FUNCTION "un."
!macro Note TEXT
  Push "${TEXT}"
  !ifdef __UNINSTALL__
    Call un.Note
  !else
    Call Note
  !endif
!macroend

; ServiceState: pushes the service's state as the service control manager
; reports it: 0 not registered, 1 stopped, 2 starting, 3 stopping,
; 4 running, 5-7 continue/pause pending or paused, or "error N" when the
; manager cannot be asked (N: the system's error code).
!macro SERVICE_STATE_FUNCTION un
Function ${un}ServiceState
  Push $0
  Push $1
  Push $2
  Push $3
  ; SC_MANAGER_CONNECT
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0 ?e'
  Pop $3
  ${If} $0 P= 0
    StrCpy $3 "error $3"
  ${Else}
    ; SERVICE_QUERY_STATUS
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 4) p.r1 ?e'
    Pop $3
    ${If} $1 P= 0
      ${If} $3 = 1060  ; ERROR_SERVICE_DOES_NOT_EXIST
        StrCpy $3 0
      ${Else}
        StrCpy $3 "error $3"
      ${EndIf}
    ${Else}
      System::Call '*(i, i, i, i, i, i, i) p.r2'  ; SERVICE_STATUS
      System::Call 'advapi32::QueryServiceStatus(p r1, p r2) i.r3 ?e'
      ${If} $3 = 0
        Pop $3
        StrCpy $3 "error $3"
      ${Else}
        Pop $3
        System::Call '*$2(i, i.r3)'
      ${EndIf}
      System::Free $2
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro SERVICE_STATE_FUNCTION ""
!insertmacro SERVICE_STATE_FUNCTION "un."

; ServiceControl ACTION: "stop" sends the stop request, "start" starts the
; service; pushes 0 on success or the system's error code.
!macro SERVICE_CONTROL_FUNCTION un
Function ${un}ServiceControl
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0 ?e'
  Pop $3
  ${If} $0 P<> 0
    ; SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 0x34) p.r1 ?e'
    Pop $3
    ${If} $1 P<> 0
      ${If} $R0 == "stop"
        System::Call '*(i, i, i, i, i, i, i) p.r2'
        System::Call 'advapi32::ControlService(p r1, i 1, p r2) i.r3 ?e'
        System::Free $2
      ${Else}
        System::Call 'advapi32::StartServiceW(p r1, i 0, p 0) i.r3 ?e'
      ${EndIf}
      ${If} $3 <> 0
        Pop $3
        StrCpy $3 0
      ${Else}
        Pop $3
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  StrCpy $R0 $3
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Exch $R0
FunctionEnd
!macroend
!insertmacro SERVICE_CONTROL_FUNCTION ""
!insertmacro SERVICE_CONTROL_FUNCTION "un."

; StopService: stops the service when it runs and waits until it has
; stopped; pushes 1 when it was running (or starting, pausing, paused), 0
; when it was stopped or is not registered. Aborts the setup when it cannot
; be asked or does not stop in time.
!macro STOP_SERVICE_FUNCTION un
Function ${un}StopService
  Push $0
  Push $1
  Push $2
  Call ${un}ServiceState
  Pop $0
  StrCpy $2 0
  StrCpy $1 $0 5
  ${If} $1 == "error"
    !insertmacro Note "Cannot ask the service control manager about ${SERVICE} ($0)."
    Abort "Cannot ask the service control manager about ${SERVICE} ($0)."
  ${EndIf}
  ${If} $0 != 0
  ${AndIf} $0 != 1
    StrCpy $2 1
    !insertmacro Note "Stopping the service ${SERVICE}..."
    ${If} $0 != 3
      Push "stop"
      Call ${un}ServiceControl
      Pop $1
      ${If} $1 != 0
      ${AndIf} $1 != 1062  ; ERROR_SERVICE_NOT_ACTIVE: it ended meanwhile
        !insertmacro Note "Cannot stop the service ${SERVICE} (system error $1)."
        Abort "Cannot stop the service ${SERVICE} (system error $1)."
      ${EndIf}
    ${EndIf}
    StrCpy $1 0
    ${Do}
      Call ${un}ServiceState
      Pop $0
      ${If} $0 == 1
      ${OrIf} $0 == 0
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 > ${STOP_WAIT_STEPS}
        !insertmacro Note "The service ${SERVICE} did not stop in time (state $0); stop it with sc stop ${SERVICE} and run this setup again."
        Abort "The service ${SERVICE} did not stop in time."
      ${EndIf}
      Sleep 500
    ${Loop}
    !insertmacro Note "The service ${SERVICE} has stopped."
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro STOP_SERVICE_FUNCTION ""
!insertmacro STOP_SERVICE_FUNCTION "un."

; RunProgram SWITCHES: runs srvveltramonde.exe in the install folder with
; SWITCHES; when it fails (exit code not 0), notes its output and aborts.
!macro RUN_PROGRAM_FUNCTION un
Function ${un}RunProgram
  Exch $R0
  Push $R1
  Push $R2
  !insertmacro Note "Running srvveltramonde.exe $R0"
  nsExec::ExecToStack '"$INSTDIR\srvveltramonde.exe" $R0'
  Pop $R1  ; exit code, or "error"
  Pop $R2  ; output
  ${If} $R1 != 0
    !insertmacro Note "srvveltramonde.exe $R0 failed (exit code $R1): $R2"
    MessageBox MB_OK|MB_ICONSTOP "srvveltramonde.exe $R0 failed (exit code $R1):$\r$\n$\r$\n$R2" /SD IDOK
    Abort "srvveltramonde.exe $R0 failed (exit code $R1)."
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro RUN_PROGRAM_FUNCTION ""
!insertmacro RUN_PROGRAM_FUNCTION "un."

; WaitUntilGone: waits until the service's removal has taken effect (a
; console that holds it open keeps it "marked for deletion"); aborts after
; 30 s.
!macro WAIT_UNTIL_GONE_FUNCTION un
Function ${un}WaitUntilGone
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    Call ${un}ServiceState
    Pop $0
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 60
      !insertmacro Note "The service ${SERVICE} is still marked for deletion; close the Services console (and any program that shows the service) and run this setup again."
      MessageBox MB_OK|MB_ICONSTOP "The service ${SERVICE} is still marked for deletion.$\r$\nClose the Services console (and any program that shows the service) and run this setup again." /SD IDOK
      Abort "The service ${SERVICE} is still marked for deletion."
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_GONE_FUNCTION ""
!insertmacro WAIT_UNTIL_GONE_FUNCTION "un."

; DeleteProgram: deletes the installed program, waiting up to 30 s for a
; process that has just stopped to let go of it; aborts when it cannot.
!macro DELETE_PROGRAM_FUNCTION un
Function ${un}DeleteProgram
  Push $0
  StrCpy $0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\srvveltramonde.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 > 60
      !insertmacro Note "Cannot replace or delete $INSTDIR\srvveltramonde.exe: a program still uses it."
      Abort "Cannot replace or delete $INSTDIR\srvveltramonde.exe."
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $0
FunctionEnd
!macroend
!insertmacro DELETE_PROGRAM_FUNCTION ""
!insertmacro DELETE_PROGRAM_FUNCTION "un."

; --- another program registered as the service ------------------------------

; StartTypeText TYPE: pushes the words for a service's start type (2, 3, 4...).
!macro START_TYPE_TEXT_FUNCTION un
Function ${un}StartTypeText
  Exch $0
  ${If} $0 = 2
    StrCpy $0 "automatic"
  ${ElseIf} $0 = 3
    StrCpy $0 "on demand"
  ${ElseIf} $0 = 4
    StrCpy $0 "disabled"
  ${Else}
    StrCpy $0 "start type $0"
  ${EndIf}
  Exch $0
FunctionEnd
!macroend
!insertmacro START_TYPE_TEXT_FUNCTION ""
!insertmacro START_TYPE_TEXT_FUNCTION "un."

; RegisterOther: registers the service again as the other program had it
; (OtherCommand, OtherStart, OtherType, OtherErrorControl, OtherDisplayName,
; OtherAccount); pushes 0 or the system's error code. An account other than
; LocalSystem gets no password: the technician enters it again.
!macro REGISTER_OTHER_FUNCTION un
Function ${un}RegisterOther
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ; SC_MANAGER_CREATE_SERVICE
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 2) p.r0 ?e'
  Pop $4
  ${If} $0 P<> 0
    StrCpy $2 $OtherDisplayName
    ${If} $2 == ""
      StrCpy $2 "${SERVICE}"
    ${EndIf}
    ; Texts go through registers: the System plugin would take the quotes
    ; of a command line for its own.
    StrCpy $3 $OtherCommand
    StrCpy $4 $OtherAccount
    ${If} $4 == ""
    ${OrIf} $4 == "LocalSystem"
      System::Call 'advapi32::CreateServiceW(p r0, w "${SERVICE}", w r2, i 0xF01FF, i $OtherType, i $OtherStart, i $OtherErrorControl, w r3, p 0, p 0, p 0, p 0, p 0) p.r1 ?e'
    ${Else}
      System::Call 'advapi32::CreateServiceW(p r0, w "${SERVICE}", w r2, i 0xF01FF, i $OtherType, i $OtherStart, i $OtherErrorControl, w r3, p 0, p 0, p 0, w r4, p 0) p.r1 ?e'
    ${EndIf}
    Pop $4
    ${If} $1 P<> 0
      StrCpy $4 0
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro REGISTER_OTHER_FUNCTION ""
!insertmacro REGISTER_OTHER_FUNCTION "un."

; PutOtherBack: with our program deleted and our service removed, renames
; the other program back (KeptAs to KeptFrom) and registers it again, with
; its event log source's message file when it had one; notes each step. Pushes 0 when done, 1 when a step failed (noted).
!macro PUT_OTHER_BACK_FUNCTION un
Function ${un}PutOtherBack
  Push $0
  Push $1
  StrCpy $1 0
  ${If} $KeptFrom != ""
    ClearErrors
    Rename "$KeptAs" "$KeptFrom"
    ${If} ${Errors}
      !insertmacro Note "Cannot rename $KeptAs back to $KeptFrom; rename it by hand."
      StrCpy $1 1
    ${Else}
      !insertmacro Note "Renamed $KeptAs back to $KeptFrom."
    ${EndIf}
  ${EndIf}
  ${If} $1 = 0
    Call ${un}RegisterOther
    Pop $0
    ${If} $0 = 0
      Push $OtherStart
      Call ${un}StartTypeText
      Pop $0
      !insertmacro Note "Service ${SERVICE} registered again for the earlier program: $OtherCommand ($0)."
      ${If} $OtherMessageFile != ""
        WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$OtherMessageFile"
        WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
        !insertmacro Note "Its event log source ${SERVICE} names $OtherMessageFile again."
      ${EndIf}
      ${If} $OtherAccount != ""
      ${AndIf} $OtherAccount != "LocalSystem"
        !insertmacro Note "The service runs as $OtherAccount: enter that account's password again in the service's Log On properties."
      ${EndIf}
    ${Else}
      !insertmacro Note "Cannot register the service ${SERVICE} again for $OtherCommand (system error $0); register it by hand with sc create."
      StrCpy $1 1
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro PUT_OTHER_BACK_FUNCTION ""
!insertmacro PUT_OTHER_BACK_FUNCTION "un."

; ProgramOfCommand COMMAND: pushes the program a service's command line
; (ImagePath) starts: the quoted part, or the text up to and with ".exe",
; with environment variables expanded.
Function ProgramOfCommand
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 1 $1
      ${If} $2 == '"'
      ${OrIf} $2 == ""
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $0 $1
  ${Else}
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 4 $1
      ${If} $2 == ".exe"  ; case-blind
        IntOp $1 $1 + 4
        StrCpy $0 $0 $1
        ${Break}
      ${ElseIf} $2 == ""
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  ExpandEnvStrings $0 $0
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; FileVersionValue FILE NAME: pushes the value NAME (CompanyName,
; FileVersion...) of FILE's version resource, in its first language, or ""
; when it has none. Reads the file; never runs it.
Function FileVersionValue
  Exch $R1  ; NAME
  Exch
  Exch $R0  ; FILE
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 ""
  System::Call 'version::GetFileVersionInfoSizeW(w R0, *i .r2) i.r0'
  ${If} $0 > 0
    System::Alloc $0
    Pop $1
    System::Call 'version::GetFileVersionInfoW(w R0, i 0, i r0, p r1) i.r2'
    ${If} $2 <> 0
      System::Call 'version::VerQueryValueW(p r1, w "\VarFileInfo\Translation", *p .r2, *i .r3) i.r0'
      ${If} $0 <> 0
      ${AndIf} $3 >= 4
        System::Call '*$2(&i2 .r2, &i2 .r3)'
        IntFmt $2 "%04x" $2
        IntFmt $3 "%04x" $3
        System::Call 'version::VerQueryValueW(p r1, w "\StringFileInfo\$2$3\$R1", *p .r2, *i .r3) i.r0'
        ${If} $0 <> 0
        ${AndIf} $3 > 0
          System::Call '*$2(&w${NSIS_MAX_STRLEN} .r4)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $1
  ${EndIf}
  StrCpy $R0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R1
  Exch $R0
FunctionEnd

; IsAnotherProgram FILE: pushes 1 when FILE exists and is not ours: its
; version resource lacks our mark (CompanyName ${PUBLISHER}, InternalName
; srvveltramonde) and it is not the srvveltramonde.exe that this setup
; installed (an earlier release carried no version resource); 0 otherwise.
Function IsAnotherProgram
  Exch $0
  Push $1
  Push $2
  ${If} ${FileExists} $0
    StrCpy $2 1
    Push $0
    Push "CompanyName"
    Call FileVersionValue
    Pop $1
    ${If} $1 S== "${PUBLISHER}"
      Push $0
      Push "InternalName"
      Call FileVersionValue
      Pop $1
      ${If} $1 S== "srvveltramonde"
        StrCpy $2 0
      ${EndIf}
    ${EndIf}
    ${If} $2 = 1
      ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
      ${If} $1 != ""
      ${AndIf} $0 == "$1\srvveltramonde.exe"
        StrCpy $2 0
      ${EndIf}
    ${EndIf}
  ${Else}
    StrCpy $2 0
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; KeepStartType TYPE: gives the service registered by -INSTALL (automatic
; start) the start type TYPE that the registration it replaces had; aborts
; when it cannot.
Function KeepStartType
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  ${If} $R0 != ""
  ${AndIf} $R0 <> 2
    ; SERVICE_CHANGE_CONFIG; SERVICE_NO_CHANGE for all but the start type
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0'
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 2) p.r1'
    System::Call 'advapi32::ChangeServiceConfigW(p r1, i -1, i R0, i -1, p 0, p 0, p 0, p 0, p 0, p 0, p 0) i.r2 ?e'
    Pop $3
    System::Call 'advapi32::CloseServiceHandle(p r1)'
    System::Call 'advapi32::CloseServiceHandle(p r0)'
    Push $R0
    Call StartTypeText
    Pop $0
    ${If} $2 = 0
      !insertmacro Note "Cannot give the service ${SERVICE} the start type it had, $0 (system error $3)."
      Abort "Cannot set the start type of ${SERVICE}."
    ${EndIf}
    !insertmacro Note "The service ${SERVICE} keeps the start type it had: $0."
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd

; SkipDirectoryOnTakeOver: the folder page's start; a take-over installs
; into the other program's folder, where the shop's Tarvesk.ini is.
Function SkipDirectoryOnTakeOver
  ${If} $TakeOver = 1
    Abort
  ${EndIf}
FunctionEnd

; CheckTakeOver: what a take-over needs, checked before anything changes;
; aborts (nothing changed) when the folder cannot be written, or a file of
; another program would be overwritten.
Function CheckTakeOver
  Push $0
  Push $1
  ; What the other program is, for the notes and the last page.
  Push $OtherProgram
  Push "ProductName"
  Call FileVersionValue
  Pop $0
  Push $OtherProgram
  Push "FileVersion"
  Call FileVersionValue
  Pop $1
  ${If} $0$1 == ""
    StrCpy $OtherAbout "no version resource"
  ${Else}
    StrCpy $OtherAbout "$0 version $1"
  ${EndIf}
  !insertmacro Note "The service ${SERVICE} is registered for another program: $OtherCommand ($OtherAbout). The setup takes it over if it can: that program kept aside, ours installed into $INSTDIR."
  ClearErrors
  FileOpen $0 "$INSTDIR\${SERVICE}-setup.tmp" w
  ${If} ${Errors}
    !insertmacro Note "Cannot take over the service ${SERVICE}: the folder $INSTDIR cannot be written. Nothing was changed."
    MessageBox MB_OK|MB_ICONSTOP "Cannot take over the service ${SERVICE}: the folder $INSTDIR cannot be written.$\r$\nNothing was changed." /SD IDOK
    Abort "The folder $INSTDIR cannot be written."
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\${SERVICE}-setup.tmp"
  StrCpy $CheckExisted 0
  ${If} ${FileExists} "$INSTDIR\srvveltramonde-check-upload.ps1"
    StrCpy $CheckExisted 1
  ${EndIf}
  ; The other's srvveltramonde.exe (whatever its case) goes aside.
  StrCpy $KeptFrom ""
  StrCpy $KeptAs ""
  FindFirst $0 $1 "$INSTDIR\srvveltramonde.exe"
  FindClose $0
  ${If} $1 != ""
    StrCpy $KeptFrom "$INSTDIR\$1"
    StrCpy $1 $1 -4
    StrCpy $KeptAs "$INSTDIR\$1.anterior.exe"
    ${If} ${FileExists} $KeptAs
      !insertmacro Note "Cannot take over the service ${SERVICE}: $KeptAs exists already (a program kept aside earlier); move it elsewhere and run this setup again. Nothing was changed."
      MessageBox MB_OK|MB_ICONSTOP "Cannot take over the service ${SERVICE}: $KeptAs exists already.$\r$\nMove it elsewhere and run this setup again. Nothing was changed." /SD IDOK
      Abort "$KeptAs exists already."
    ${EndIf}
  ${EndIf}
  ; An uninstaller of another program would be overwritten by ours.
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    Push "$INSTDIR\Uninstall.exe"
    Push "CompanyName"
    Call FileVersionValue
    Pop $0
    ${If} $0 S!= "${PUBLISHER}"
      !insertmacro Note "Cannot take over the service ${SERVICE}: $INSTDIR\Uninstall.exe belongs to another program and would be overwritten. Nothing was changed."
      MessageBox MB_OK|MB_ICONSTOP "Cannot take over the service ${SERVICE}: $INSTDIR\Uninstall.exe belongs to another program.$\r$\nNothing was changed." /SD IDOK
      Abort "$INSTDIR\Uninstall.exe belongs to another program."
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; DeleteRegistration: removes the service's registration, whichever
; program it names (the service stopped); pushes 0 or the system's error code.
Function DeleteRegistration
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $2 0
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p.r0 ?e'
  Pop $2
  ${If} $0 P<> 0
    ; DELETE
    System::Call 'advapi32::OpenServiceW(p r0, w "${SERVICE}", i 0x10000) p.r1 ?e'
    Pop $2
    ${If} $1 P<> 0
      System::Call 'advapi32::DeleteService(p r1) i.r2 ?e'
      Pop $3
      ${If} $2 = 0
        StrCpy $2 $3
      ${Else}
        StrCpy $2 0
      ${EndIf}
      System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r0)'
  ${EndIf}
  StrCpy $0 $2
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; TakeOverBegin: stops the other program's service and waits for it (as for
; ours), renames its program aside and removes its registration, keeping
; what is needed to register it again. TakeOverStep says how far it went,
; for .onInstFailed. Aborts when a step fails.
Function TakeOverBegin
  Push $0
  ReadRegDWORD $OtherStart HKLM "${SERVICE_KEY}" "Start"
  ReadRegDWORD $OtherType HKLM "${SERVICE_KEY}" "Type"
  ReadRegDWORD $OtherErrorControl HKLM "${SERVICE_KEY}" "ErrorControl"
  ReadRegStr $OtherDisplayName HKLM "${SERVICE_KEY}" "DisplayName"
  ReadRegStr $OtherAccount HKLM "${SERVICE_KEY}" "ObjectName"
  ReadRegStr $OtherMessageFile HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile"
  ${If} $OtherStart == ""
    StrCpy $OtherStart 2
  ${EndIf}
  ${If} $OtherType == ""
    StrCpy $OtherType 16  ; SERVICE_WIN32_OWN_PROCESS
  ${EndIf}
  ${If} $OtherErrorControl == ""
    StrCpy $OtherErrorControl 1
  ${EndIf}

  Call StopService
  Pop $WasRunning
  StrCpy $TakeOverStep 1
  ${If} $KeptFrom != ""
    ClearErrors
    Rename "$KeptFrom" "$KeptAs"
    ${If} ${Errors}
      !insertmacro Note "Cannot rename $KeptFrom to $KeptAs (a program still uses it?)."
      Abort "Cannot rename $KeptFrom."
    ${EndIf}
    StrCpy $TakeOverStep 2
    !insertmacro Note "The other program $KeptFrom was renamed to $KeptAs."
  ${EndIf}

  Call ServiceState
  Pop $0
  ${If} $0 != 0
    Call DeleteRegistration
    Pop $0
    ${If} $0 <> 0
      !insertmacro Note "Cannot remove the other program's registration of ${SERVICE} (system error $0)."
      Abort "Cannot remove the other program's registration of ${SERVICE}."
    ${EndIf}
    StrCpy $TakeOverStep 3
    Call WaitUntilGone
    !insertmacro Note "The other program's registration of ${SERVICE} was removed."
  ${EndIf}
  Pop $0
FunctionEnd

; TakeOverFinish: with ours registered (with the other's start type),
; records the other registration in UNINSTALL_KEY for the uninstaller, and
; tells what was done in Setup.log and on the last page.
Function TakeOverFinish
  Push $0
  Push $1
  Push $2
  Push $3
  Push $OtherStart
  Call StartTypeText
  Pop $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousCommand" "$OtherCommand"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousProgram" "$OtherProgram"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousAbout" "$OtherAbout"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "PreviousStart" $OtherStart
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "PreviousType" $OtherType
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "PreviousErrorControl" $OtherErrorControl
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousDisplayName" "$OtherDisplayName"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousAccount" "$OtherAccount"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousMessageFile" "$OtherMessageFile"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousKeptFrom" "$KeptFrom"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousKeptAs" "$KeptAs"
  !insertmacro Note "Service ${SERVICE} registered for $INSTDIR\srvveltramonde.exe ($0, as the other program had it)."
  StrCpy $1 "kept in place"
  ${If} $KeptFrom != ""
    StrCpy $1 "renamed to $KeptAs"
  ${EndIf}
  StrCpy $TakeOverReport "$\r$\n$\r$\nTaken over from another program: $OtherCommand ($OtherAbout), $1; the service now runs srvveltramonde.exe ($0), with the same Tarvesk.ini. The uninstaller can put the other program back."
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; .onInstFailed: a take-over that failed half-way is undone: ours removed,
; the other program renamed back, registered again and started again when
; it was running.
Function .onInstFailed
  ${If} $TakeOver = 1
  ${AndIf} $TakeOverStep > 0
    !insertmacro Note "Undoing the take-over of ${SERVICE}..."
    ${If} $TakeOverStep >= 3
      ; Ours, when it was registered already, then the other's again.
      Call ServiceState
      Pop $0
      ${If} $0 != 0
        Call DeleteRegistration
        Pop $0
        StrCpy $1 0
        ${Do}
          Call ServiceState
          Pop $0
          IntOp $1 $1 + 1
          ${If} $0 == 0
          ${OrIf} $1 > 60
            ${Break}
          ${EndIf}
          Sleep 500
        ${Loop}
      ${EndIf}
      Delete "$INSTDIR\srvveltramonde.exe"
      Call PutOtherBack
      Pop $0
    ${ElseIf} $TakeOverStep = 2
      Delete "$INSTDIR\srvveltramonde.exe"
      Rename "$KeptAs" "$KeptFrom"
    ${EndIf}
    ${If} $CheckExisted = 0
      Delete "$INSTDIR\srvveltramonde-check-upload.ps1"
    ${EndIf}
    ${If} $WasRunning = 1
      Push "start"
      Call ServiceControl
      Pop $0
    ${EndIf}
    !insertmacro Note "The take-over was undone: the other program is in place and registered as before."
  ${ElseIf} $TakeOver = 1
    !insertmacro Note "Nothing was changed: the other program and its registration are as they were."
  ${EndIf}
FunctionEnd

; un.ReadTakeOver: reads back what a take-over recorded (the Previous*
; values of UNINSTALL_KEY); sets TakeOver to 1 when there is one.
Function un.ReadTakeOver
  StrCpy $TakeOver 0
  ReadRegStr $OtherCommand HKLM "${UNINSTALL_KEY}" "PreviousCommand"
  ${If} $OtherCommand != ""
    StrCpy $TakeOver 1
    ReadRegStr $OtherProgram HKLM "${UNINSTALL_KEY}" "PreviousProgram"
    ReadRegStr $OtherAbout HKLM "${UNINSTALL_KEY}" "PreviousAbout"
    ReadRegDWORD $OtherStart HKLM "${UNINSTALL_KEY}" "PreviousStart"
    ReadRegDWORD $OtherType HKLM "${UNINSTALL_KEY}" "PreviousType"
    ReadRegDWORD $OtherErrorControl HKLM "${UNINSTALL_KEY}" "PreviousErrorControl"
    ReadRegStr $OtherDisplayName HKLM "${UNINSTALL_KEY}" "PreviousDisplayName"
    ReadRegStr $OtherAccount HKLM "${UNINSTALL_KEY}" "PreviousAccount"
    ReadRegStr $OtherMessageFile HKLM "${UNINSTALL_KEY}" "PreviousMessageFile"
    ReadRegStr $KeptFrom HKLM "${UNINSTALL_KEY}" "PreviousKeptFrom"
    ReadRegStr $KeptAs HKLM "${UNINSTALL_KEY}" "PreviousKeptAs"
  ${EndIf}
FunctionEnd

; un.ReportDamagedCopies: names the copies at the receiver that the list of
; damaged copies (Veltramonde.damaged) still holds: an upload under their
; name broke, and only the service repairs them. Tells nothing when there
; are none.
Function un.ReportDamagedCopies
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 ""
  ClearErrors
  FileOpen $0 "$INSTDIR\Veltramonde.damaged" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $0 $2
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      StrCpy $3 $2 1 -1
      ${If} $3 == "$\n"
        StrCpy $2 $2 -1
      ${EndIf}
      StrCpy $3 $2 1 -1
      ${If} $3 == "$\r"
        StrCpy $2 $2 -1
      ${EndIf}
      StrCpy $3 $2 25
      ${If} $3 == "Movimentacao_Veltramonde_"
        StrCpy $1 "$1$\r$\n  $2"
      ${EndIf}
    ${Loop}
    FileClose $0
  ${EndIf}
  ${If} $1 != ""
    !insertmacro Note "The receiver still holds these copies damaged (an upload under their name broke), and with the service removed no one will repair them:$1"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The receiver still holds these copies damaged (an upload under their name broke), and with the service removed no one will repair them:$1$\r$\nSend their days again with another installation, or tell the receiver's operator." /SD IDOK
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; un.WantsRestore: pushes 1 when the other program is to be put back: the
; switch /RESTAURAR was given, or the technician says so when asked (a
; silent uninstall without the switch does not).
Function un.WantsRestore
  Push $0
  Push $1
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/RESTAURAR" $1
  ${If} ${Errors}
    StrCpy $0 0
    MessageBox MB_YESNO|MB_ICONQUESTION "This setup took the service ${SERVICE} over from another program:$\r$\n  $OtherCommand ($OtherAbout)$\r$\nPut that program back and register it again as the service?" /SD IDNO IDNO +2
    StrCpy $0 1
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; --- which executable -------------------------------------------------------

; LibraryBits FILE: pushes 64 or 32, the word size of the Windows program
; or library FILE as its header says, or "" when FILE is missing or is no
; such file. Reads the file; never loads it. In this 32-bit setup a path in
; the system folder is redirected to the 32-bit one unless the caller has
; turned that off (DisableX64FSRedirection).
Function LibraryBits
  Exch $0  ; FILE
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 ""
  ClearErrors
  FileOpen $1 $0 r
  ${IfNot} ${Errors}
    ; "MZ", then at 0x3C the offset of "PE\0\0", 4 bytes little-endian;
    ; the machine type follows it in 2 bytes.
    FileReadByte $1 $2
    FileReadByte $1 $3
    ${If} $2 = 77
    ${AndIf} $3 = 90
      FileSeek $1 60 SET
      StrCpy $4 0
      ${ForEach} $3 0 24 + 8
        FileReadByte $1 $2
        IntOp $2 $2 << $3
        IntOp $4 $4 | $2
      ${Next}
      FileSeek $1 $4 SET
      FileReadByte $1 $2
      FileReadByte $1 $3
      FileReadByte $1 $4
      FileReadByte $1 $0
      ${If} $2 = 80
      ${AndIf} $3 = 69
      ${AndIf} $4 = 0
      ${AndIf} $0 = 0
        FileReadByte $1 $2
        FileReadByte $1 $3
        IntOp $3 $3 << 8
        IntOp $2 $2 | $3
        ${If} $2 = 0x8664      ; x64
        ${OrIf} $2 = 0xAA64    ; ARM64
          StrCpy $5 64
        ${ElseIf} $2 = 0x14C   ; x86
          StrCpy $5 32
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${If} ${Errors}
      StrCpy $5 ""
    ${EndIf}
    FileClose $1
  ${EndIf}
  StrCpy $0 $5
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; NoteClient FILE: when FILE is a Firebird client library, notes its word
; size and keeps the first one of each in $R6 (64-bit) and $R7 (32-bit).
Function NoteClient
  Exch $R5
  Push $R4
  Push $R5
  Call LibraryBits
  Pop $R4
  ${If} $R4 == 64
  ${AndIf} $R6 == ""
    StrCpy $R6 $R5
  ${ElseIf} $R4 == 32
  ${AndIf} $R7 == ""
    StrCpy $R7 $R5
  ${EndIf}
  ${If} $R4 != ""
    !insertmacro Note "Firebird client found: $R5 ($R4-bit)."
  ${EndIf}
  Pop $R4
  Pop $R5
FunctionEnd

; InstanceClient VIEW: notes the client in the folder of the default
; Firebird instance that the registry's VIEW (64 or 32) names.
!macro InstanceClient VIEW
  SetRegView ${VIEW}
  ReadRegStr $0 HKLM "${FIREBIRD_INSTANCES_KEY}" "DefaultInstance"
  SetRegView 64
  ${If} $0 != ""
    StrCpy $1 $0 "" -1
    ${If} $1 == "\"
      StrCpy $0 $0 -1
    ${EndIf}
    Push "$0\fbclient.dll"
    Call NoteClient
  ${EndIf}
!macroend

; ChooseProgram: sets ProgramBits to the word size of the executable to
; install into $INSTDIR, and ChoiceReport to why. The service loads the
; shop's Firebird client into its own process, so their word sizes must
; match. The client is looked for where the service looks: the library
; that Tarvesk.ini names ([Veltramonde] ClienteFirebird), the default
; Firebird instance's folder in the registry's 64-bit and 32-bit views, the
; 64-bit and 32-bit system folders.
; - On a 32-bit Windows only the 32-bit executable runs.
; - A client that Tarvesk.ini names decides.
; - An upgrade keeps the executable's word size while a client of that size
;   is still there, or when no client is found at all.
; - Otherwise the 64-bit executable when a 64-bit client is there, and the
;   32-bit one when not (host systems of this kind are mostly 32-bit).
Function ChooseProgram
  Push $0
  Push $1
  Push $2
  Push $R6
  Push $R7
  StrCpy $R6 ""
  StrCpy $R7 ""
  ${IfNot} ${RunningX64}
    StrCpy $ProgramBits 32
    StrCpy $ChoiceReport "this Windows is 32-bit"
    Goto chosen
  ${EndIf}
  ; What the 64-bit side sees: the real system folder, not the 32-bit one.
  ${DisableX64FSRedirection}
  ReadINIStr $0 "$INSTDIR\Tarvesk.ini" "Veltramonde" "ClienteFirebird"
  ${If} $0 != ""
    Push $0
    Call LibraryBits
    Pop $1
    ${If} $1 != ""
      ${EnableX64FSRedirection}
      StrCpy $ProgramBits $1
      StrCpy $ChoiceReport "Tarvesk.ini names the $1-bit Firebird client $0 ([Veltramonde] ClienteFirebird)"
      Goto chosen
    ${EndIf}
    !insertmacro Note "Tarvesk.ini names the Firebird client $0, which is missing or no Windows library; looking where the service looks next."
  ${EndIf}
  !insertmacro InstanceClient 64
  !insertmacro InstanceClient 32
  Push "$WINDIR\System32\fbclient.dll"
  Call NoteClient
  Push "$WINDIR\SysWOW64\fbclient.dll"
  Call NoteClient
  StrCpy $2 ""
  ${If} $Upgrade = 1
    Push "$INSTDIR\srvveltramonde.exe"
    Call LibraryBits
    Pop $2
  ${EndIf}
  ${EnableX64FSRedirection}
  ${If} $2 == 64
  ${AndIf} $R6 != ""
    StrCpy $ProgramBits 64
    StrCpy $ChoiceReport "the 64-bit one was installed before and the 64-bit Firebird client $R6 is still there"
  ${ElseIf} $2 == 32
  ${AndIf} $R7 != ""
    StrCpy $ProgramBits 32
    StrCpy $ChoiceReport "the 32-bit one was installed before and the 32-bit Firebird client $R7 is still there"
  ${ElseIf} $2 != ""
  ${AndIf} $R6 == ""
  ${AndIf} $R7 == ""
    StrCpy $ProgramBits $2
    StrCpy $ChoiceReport "the $2-bit one was installed before and no Firebird client was found"
  ${ElseIf} $R6 != ""
    StrCpy $ProgramBits 64
    StrCpy $ChoiceReport "the Firebird client $R6 is 64-bit"
  ${ElseIf} $R7 != ""
    StrCpy $ProgramBits 32
    StrCpy $ChoiceReport "the Firebird client $R7 is 32-bit and no 64-bit one was found"
  ${Else}
    StrCpy $ProgramBits 32
    StrCpy $ChoiceReport "no Firebird client was found (a host system's Firebird is mostly 32-bit; where its client is 64-bit, run this setup again once it is installed)"
  ${EndIf}
chosen:
  Pop $R7
  Pop $R6
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; --- installer --------------------------------------------------------------

; .onInit: finds the folder. Another program registered as the service is
; taken over in its own folder (TakeOver); a service of ours registered by
; hand elsewhere is upgraded in its own folder, where its Tarvesk.ini is,
; unless another folder was chosen.
Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  StrCpy $TakeOver 0
  StrCpy $TakeOverStep 0
  StrCpy $TakeOverReport ""
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    Push $0
    Call ProgramOfCommand
    Pop $1
    Push $1
    Call IsAnotherProgram
    Pop $2
    ${GetParent} $1 $3
    ${If} $2 = 1
    ${AndIf} $3 != ""
      StrCpy $TakeOver 1
      StrCpy $OtherCommand $0
      StrCpy $OtherProgram $1
      StrCpy $INSTDIR $3
    ${ElseIf} $INSTDIR == "$PROGRAMFILES64\Veltramonde"
    ${AndIf} $3 != ""
      StrCpy $INSTDIR $3
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !insertmacro Note "Setup of ${PRODUCT} ${VERSION} into $INSTDIR"

  Call ServiceState
  Pop $0
  StrCpy $1 $0 5
  ${If} $1 == "error"
    !insertmacro Note "Cannot ask the service control manager about ${SERVICE} ($0)."
    Abort "Cannot ask the service control manager about ${SERVICE} ($0)."
  ${EndIf}
  StrCpy $Upgrade 0
  StrCpy $WasRunning 0
  ${If} $TakeOver = 1
    Call CheckTakeOver
    Call TakeOverBegin
  ${ElseIf} $0 != 0
    StrCpy $Upgrade 1
    ReadRegDWORD $StartType HKLM "${SERVICE_KEY}" "Start"
    Call StopService
    Pop $WasRunning
  ${EndIf}

  ; The new program, then the old registration removed by it and the new one
  ; made: both use the same service control manager calls.
  Call ChooseProgram
  !insertmacro Note "Installing the $ProgramBits-bit srvveltramonde.exe, because $ChoiceReport."
  Call DeleteProgram
  ${If} $ProgramBits = 32
    File "/oname=srvveltramonde.exe" "${PROGRAM32}"
  ${Else}
    File "/oname=srvveltramonde.exe" "${PROGRAM}"
  ${EndIf}
  File "/oname=srvveltramonde-check-upload.ps1" "${CHECK_SCRIPT}"
  ${If} $Upgrade = 1
    Push "-UNINSTALL -SILENT"
    Call RunProgram
    Call WaitUntilGone
  ${EndIf}
  Push "-INSTALL -SILENT"
  Call RunProgram
  !insertmacro Note "Service ${SERVICE} registered."
  ${If} $TakeOver = 1
    Push $OtherStart
    Call KeepStartType
    Call TakeOverFinish
  ${ElseIf} $Upgrade = 1
    Push $StartType
    Call KeepStartType
  ${EndIf}

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\srvveltramonde.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=srvveltramonde.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $WasRunning = 1
    !insertmacro Note "Starting the service ${SERVICE} again..."
    Push "start"
    Call ServiceControl
    Pop $0
    ${If} $0 != 0
      !insertmacro Note "The service ${SERVICE} did not start again (system error $0); see Veltramonde.log and the Application event log, then start it with sc start ${SERVICE}."
      MessageBox MB_OK|MB_ICONEXCLAMATION "The program was upgraded, but the service ${SERVICE} did not start again (system error $0).$\r$\nSee Veltramonde.log and the Application event log, then start it with: sc start ${SERVICE}" /SD IDOK
      SetErrorLevel 3
    ${Else}
      !insertmacro Note "The service ${SERVICE} was started again."
    ${EndIf}
  ${EndIf}
  !insertmacro Note "Setup of ${PRODUCT} ${VERSION} done."
SectionEnd

; --- uninstaller ------------------------------------------------------------

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro Note "Removing ${PRODUCT} from $INSTDIR"
  StrCpy $TakeOverReport ""
  Call un.ReadTakeOver
  Call un.StopService
  Pop $0
  Call un.ServiceState
  Pop $0
  ${If} $0 != 0
    ${If} ${FileExists} "$INSTDIR\srvveltramonde.exe"
      Push "-UNINSTALL -SILENT"
      Call un.RunProgram
      ${If} $TakeOver = 1
        ; The other program may be registered again under the same name.
        Call un.WaitUntilGone
      ${EndIf}
    ${Else}
      !insertmacro Note "$INSTDIR\srvveltramonde.exe is missing: the service ${SERVICE} cannot be removed by it; remove it with sc delete ${SERVICE}."
      Abort "$INSTDIR\srvveltramonde.exe is missing."
    ${EndIf}
  ${EndIf}
  !insertmacro Note "Service ${SERVICE} removed."

  Call un.DeleteProgram
  Delete "$INSTDIR\srvveltramonde-check-upload.ps1"
  ; What the service wrote but the shop's log (core/service_files.h names
  ; them; a test compares the two): the locks, the status file, the list of
  ; damaged copies, and what a killed process left half written. Nothing
  ; reads them without the service.
  Call un.ReportDamagedCopies
  Delete "$INSTDIR\Veltramonde.lock"
  Delete "$INSTDIR\Veltramonde.log.lock"
  Delete "$INSTDIR\Veltramonde.status"
  Delete "$INSTDIR\Veltramonde.damaged"
  Delete "$INSTDIR\Veltramonde.status.*.tmp"
  Delete "$INSTDIR\Veltramonde.damaged.*.tmp"
  Delete "$INSTDIR\Veltramonde.log.*.tmp"
  ; The program this setup took the service over from: put back on request,
  ; otherwise left where it was kept.
  ${If} $TakeOver = 1
    Call un.WantsRestore
    Pop $0
    ${If} $0 = 1
      Call un.PutOtherBack
      Pop $0
      ${If} $0 <> 0
        MessageBox MB_OK|MB_ICONSTOP "The earlier program could not be put back; Setup.log in $INSTDIR says why." /SD IDOK
        Abort "The earlier program could not be put back."
      ${EndIf}
      StrCpy $TakeOverReport "$\r$\n$\r$\nThe earlier program $OtherCommand is registered again as the service ${SERVICE}; start it with sc start ${SERVICE}."
    ${Else}
      StrCpy $0 $OtherProgram
      ${If} $KeptAs != ""
        StrCpy $0 $KeptAs
      ${EndIf}
      !insertmacro Note "The earlier program was not put back: it stays in $0, not registered."
      StrCpy $TakeOverReport "$\r$\n$\r$\nThe earlier program was not put back: it stays in $0, not registered as a service."
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Setup.log"
  Delete "$INSTDIR\Uninstall.exe"
  ; Removed only when empty: Tarvesk.ini and Veltramonde.log stay.
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "Kept in $INSTDIR: the shop's Tarvesk.ini and Veltramonde.log."
  ${EndIf}
SectionEnd
