// CycleOutcome and CycleReport: what one export cycle came to, and how that
// is named where an operator looks: the journal entry, the exit code of
// "-once". (The status file that keeps it between cycles is status_file.h.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/journal.h"
#include "service/exit_status.h"

namespace veltramonde {

enum class CycleOutcome {
  kExported,         // a document was uploaded and registered
  kNothingToExport,  // every whole day up to yesterday is exported already
  kSwitchOff,        // VELTRAMONDEATIVAR is not exactly "Y"
  kNotTheServer,     // this computer is not the database server
  kFailed,           // a failure was logged (see step and reason)
  kLockHeld,         // another cycle held the lock: this one did not run
};

// The outcome's name in the status file and the journal ("exported",
// "nothing to export", "switch off", "not the server", "failed",
// "another cycle running").
const char* OutcomeName(CycleOutcome outcome);
// The outcome of a name OutcomeName gives; none for any other text.
std::optional<CycleOutcome> OutcomeNamed(const std::string& name);

// The exit code of "-once" and "-resend" for `outcome`: kExitSuccess
// exported or nothing to export, kExitFailure failed, kExitSkipped (not the
// server, switch off), kExitLockHeld.
ExitStatus OnceExitCode(CycleOutcome outcome);

struct CycleReport {
  // A -resend: recorded apart from the export cycles, whose health it
  // leaves as it was.
  bool resend = false;
  DateTime start;
  DateTime end;
  CycleOutcome outcome = CycleOutcome::kNothingToExport;
  std::string step;    // the step that failed ("connection", "upload", ...)
  std::string reason;  // the failure's message, as logged
  std::optional<CalendarDay> first_day, last_day;  // the period, when one was worked out
  std::int64_t pairs = -1;                         // (day, product) pairs; -1: no document
  std::int64_t document_bytes = -1;                // -1: no document
  std::string remote_name;
  std::int64_t register_number = 0;  // SEQUENCIAL of the register row; 0: none
};

// The period of `report` as "FIRST..LAST", or "" when it worked out none.
std::string PeriodText(const CycleReport& report);

// One cycle's journal entry: its priority (error for a failure, warning for
// a skipped turn, notice for not the server or the switch off, info
// otherwise), its message and fields. Every text is on one line: the line
// breaks of a reason become "; " (the log file keeps them).
struct JournalEntry {
  int priority;
  std::string message;
  std::vector<JournalField> fields;
};
JournalEntry CycleJournalEntry(const CycleReport& report);

// A local date and time as "YYYY-MM-DDTHH:MM:SS".
std::string IsoDateTime(const DateTime& moment);
// The moment of a text IsoDateTime gives; false for any other text.
bool ParseIsoDateTime(const std::string& text, DateTime& moment);

}  // namespace veltramonde
