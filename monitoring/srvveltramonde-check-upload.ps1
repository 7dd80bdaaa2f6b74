# srvveltramonde-check-upload.ps1 [STATUS_FILE]
#
# The monitoring check of the export service on Windows, the twin of
# srvveltramonde-check-upload on Debian: the same lines and exit codes. It
# alerts when no upload has succeeded for more than 26 hours (an upload
# covers up to yesterday, so one a day is expected):
#   0 OK        the last upload is at most 26 hours old;
#   2 CRITICAL  no upload for longer, or none recorded yet (the line names
#               the last cycle's outcome, failed step and reason);
#   3 UNKNOWN   the status file cannot be read (the check then says why) or
#               is not the service's status file.
# It reads the status file that the service rewrites after every cycle,
# Veltramonde.status beside srvveltramonde.exe (this script's own folder,
# where the setup installs it), or the file given. It changes nothing. Run:
#   powershell -NoProfile -ExecutionPolicy Bypass -File "C:\Program Files\Veltramonde\srvveltramonde-check-upload.ps1"
# Written for Windows PowerShell 5.1 and later.
param([string]$StatusFile = (Join-Path $PSScriptRoot 'Veltramonde.status'))

try {
  $text = [System.IO.File]::ReadAllText($StatusFile)
} catch {
  $why = $_.Exception
  if ($why.InnerException) { $why = $why.InnerException }
  Write-Output ("UNKNOWN: cannot read the status file ($($why.Message)); run this check as an " +
    "administrator or as the service's account (LocalSystem)")
  exit 3
}

# The status file as an object whose last_upload_unix_time, when present,
# is a number; $null for anything else.
function Read-Status([string]$Text) {
  if ([string]::IsNullOrWhiteSpace($Text)) { return $null }
  try { $status = $Text | ConvertFrom-Json -ErrorAction Stop } catch { return $null }
  if ($status -isnot [System.Management.Automation.PSCustomObject]) { return $null }
  $last = $status.last_upload_unix_time
  if ($null -ne $last -and -not ($last -is [int] -or $last -is [long] -or $last -is [double] -or
      $last -is [decimal])) { return $null }
  return $status
}

$status = Read-Status $text
if ($null -eq $status) {
  Write-Output "UNKNOWN: $StatusFile is not the service's status file"
  exit 3
}

# A field as one line of text ("" when absent).
function Get-Text($Value) {
  if ($null -eq $Value) { return '' }
  return ([string]$Value) -replace "`r?`n", '; '
}

# The last cycle, on one line: "failed at upload: <reason>", "nothing to export".
$cycle = Get-Text $status.last_cycle_outcome
if ($cycle -eq '') { $cycle = 'none yet' }
$step = Get-Text $status.last_cycle_failed_step
if ($step -ne '') { $cycle += " at $step" }
$reason = Get-Text $status.last_cycle_reason
if ($reason -ne '') { $cycle += ": $reason" }

$last = 0
if ($null -ne $status.last_upload_unix_time) {
  $last = [long][Math]::Floor([double]$status.last_upload_unix_time)
}
if ($last -eq 0) {
  Write-Output "CRITICAL: no upload recorded yet; last cycle: $cycle"
  exit 2
}
$age = [DateTimeOffset]::UtcNow.ToUnixTimeSeconds() - $last
$hours = [long][Math]::Truncate($age / 3600)
if ($age -gt 26 * 3600) {
  Write-Output "CRITICAL: no upload for $hours h; last cycle: $cycle"
  exit 2
}
Write-Output "OK: last upload $hours h ago"
exit 0
