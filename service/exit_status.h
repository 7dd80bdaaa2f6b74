// ExitStatus: every exit code the program gives, in one list. The service,
// "-once", "-resend", "-check" and every other switch exit with one of
// these, so that monitoring reads the same number for the same outcome
// whichever command gave it. The manual (packaging/srvveltramonde.8) and
// the operator's exit-code table document exactly these codes
// (exit_status_test.cc compares them).
#pragma once

namespace veltramonde {

enum ExitStatus : int {
  // Done. A cycle (-once, -resend): exported, or nothing to export; -check:
  // a cycle now would export and deliver, or has nothing to export yet.
  kExitSuccess = 0,
  // A failure: a cycle logged one; -check found something a cycle needs
  // broken; another switch failed (its message says why); the service's
  // host failed.
  kExitFailure = 1,
  // Nothing ran: a wrong command line, a period the command cannot take, or
  // root refused in a folder whose group names no user to run cycles as.
  kExitUsage = 2,
  // A cycle skipped the export, or -check says it would: this computer is
  // not the database server, or the export switch is off.
  kExitSkipped = 3,
  // Another process's cycle held the lock: this one did not run.
  kExitLockHeld = 4,
};

// Every value of ExitStatus, in order.
inline constexpr ExitStatus kEveryExitStatus[] = {kExitSuccess, kExitFailure, kExitUsage,
                                                  kExitSkipped, kExitLockHeld};

}  // namespace veltramonde
