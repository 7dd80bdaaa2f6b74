; The Windows installer of SrvVeltramonde: a 64-bit NSIS setup program,
; built on Debian by makensis (the Windows build's target `installer`):
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.3 -DPROGRAM=<srvveltramonde.exe>
;            -DCHECK_SCRIPT=<srvveltramonde-check-upload.ps1>
;            -DOUTFILE=<setup.exe> srvveltramonde.nsi
;
; What it promises:
; - A fresh install copies srvveltramonde.exe, the monitoring check
;   srvveltramonde-check-upload.ps1 (monitoring/) and Uninstall.exe into the
;   chosen folder (by default "Program Files\Veltramonde"), registers the
;   service with `srvveltramonde.exe -INSTALL -SILENT` and the uninstaller in
;   Add/Remove Programs. It does not start the service: the shop's
;   Tarvesk.ini must be written first.
; - An upgrade (the service already registered) stops the service and waits
;   for it, removes its registration, replaces the program and the
;   monitoring check, registers it
;   again and starts it again when it was running before.
; - Neither touches Tarvesk.ini or Veltramonde.log: they are the shop's.
; - The uninstaller stops the service, removes its registration and the
;   files the installer put there (and the service's lock and status files),
;   and keeps Tarvesk.ini and Veltramonde.log.
; - Every step that fails stops the setup with a message naming what failed
;   and the program's own output; each step is also appended to Setup.log in
;   the install folder. Silent mode (/S) works for both; exit codes: 0 done,
;   2 failed (the message is in Setup.log), 3 installed but the service,
;   which was running before the upgrade, did not start again.

!ifndef VERSION
  !error "Give the version: -DVERSION=x.y.z"
!endif
!ifndef PROGRAM
  !error "Give the program to install: -DPROGRAM=<path of srvveltramonde.exe>"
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
; How long a stopping service may take before the setup gives up, in
; half-seconds (a cycle that is uploading finishes first).
!define STOP_WAIT_STEPS 240

Target amd64-unicode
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

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The service ${SERVICE} is installed in $INSTDIR.$\r$\n$\r$\nWrite the shop's settings into Tarvesk.ini in that folder, check them with$\r$\n  srvveltramonde.exe -check$\r$\nand start the service with$\r$\n  sc start ${SERVICE}$\r$\n(an upgrade keeps Tarvesk.ini and Veltramonde.log, and starts the service again when it was running)."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "The service ${SERVICE} and its program were removed.$\r$\n$\r$\nThe shop's files Tarvesk.ini (settings) and Veltramonde.log (log) were kept in $INSTDIR; delete them yourself when they are no longer needed."
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

Var WasRunning   ; the service was running before the upgrade stopped it
Var Upgrade      ; the service was registered before this setup ran

; --- steps shared by the installer and the uninstaller ---------------------

; Note TEXT: shown in the details and appended to Setup.log.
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
Function WaitUntilGone
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    Call ServiceState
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

; --- installer --------------------------------------------------------------

Function .onInit
  SetRegView 64
  ; A service registered by hand elsewhere: upgrade it in its own folder,
  ; where its Tarvesk.ini is, unless another folder was chosen.
  ${If} $INSTDIR == "$PROGRAMFILES64\Veltramonde"
    ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
    ${If} $0 != ""
      ; "C:\folder\srvveltramonde.exe" -> C:\folder
      StrCpy $1 $0 1
      ${If} $1 == '"'
        StrCpy $0 $0 "" 1
        StrCpy $0 $0 -1
      ${EndIf}
      ${GetParent} $0 $0
      ${If} $0 != ""
        StrCpy $INSTDIR $0
      ${EndIf}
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
  ${If} $0 != 0
    StrCpy $Upgrade 1
    Call StopService
    Pop $WasRunning
  ${EndIf}

  ; The new program, then the old registration removed by it and the new one
  ; made: both use the same service control manager calls.
  Call DeleteProgram
  File "/oname=srvveltramonde.exe" "${PROGRAM}"
  File "/oname=srvveltramonde-check-upload.ps1" "${CHECK_SCRIPT}"
  ${If} $Upgrade = 1
    Push "-UNINSTALL -SILENT"
    Call RunProgram
    Call WaitUntilGone
  ${EndIf}
  Push "-INSTALL -SILENT"
  Call RunProgram
  !insertmacro Note "Service ${SERVICE} registered."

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
  SetRegView 64
FunctionEnd

Section "Uninstall"
  !insertmacro Note "Removing ${PRODUCT} from $INSTDIR"
  Call un.StopService
  Pop $0
  Call un.ServiceState
  Pop $0
  ${If} $0 != 0
    ${If} ${FileExists} "$INSTDIR\srvveltramonde.exe"
      Push "-UNINSTALL -SILENT"
      Call un.RunProgram
    ${Else}
      !insertmacro Note "$INSTDIR\srvveltramonde.exe is missing: the service ${SERVICE} cannot be removed by it; remove it with sc delete ${SERVICE}."
      Abort "$INSTDIR\srvveltramonde.exe is missing."
    ${EndIf}
  ${EndIf}
  !insertmacro Note "Service ${SERVICE} removed."

  Call un.DeleteProgram
  Delete "$INSTDIR\srvveltramonde-check-upload.ps1"
  ; The service's own lock and status files: nothing reads them without it.
  Delete "$INSTDIR\Veltramonde.lock"
  Delete "$INSTDIR\Veltramonde.status"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Setup.log"
  Delete "$INSTDIR\Uninstall.exe"
  ; Removed only when empty: Tarvesk.ini and Veltramonde.log stay.
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "Kept in $INSTDIR: the shop's Tarvesk.ini and Veltramonde.log."
  ${EndIf}
SectionEnd
