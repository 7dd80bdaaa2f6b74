// What one export cycle came to, and where it is shown: the status file
// "Veltramonde.status" beside the executable, one journal entry, the line
// systemd shows (STATUS=) and the exit code of "-once".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "platform/journal.h"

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

// The exit code of "-once" for `outcome`: 0 exported or nothing to export,
// 1 failed, 3 skipped (not the server, switch off), 4 lock held.
int OnceExitCode(CycleOutcome outcome);

struct CycleReport {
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

// What the status file keeps from cycle to cycle.
struct LastUpload {
  DateTime time;
  std::int64_t unix_time = 0;
  CalendarDay first_day, last_day;
  std::string remote_name;
  std::int64_t register_number = 0;
};

struct ServiceStatus {
  std::optional<CycleReport> last_cycle;
  std::optional<LastUpload> last_upload;
  std::int64_t consecutive_failures = 0;
  // The day the last-exported day was last reported as not before today.
  std::optional<CalendarDay> future_day_reported_on;
};

// Reads the status file; a missing or unreadable file, or an unknown field,
// reads as nothing known.
ServiceStatus ReadServiceStatus(const std::filesystem::path& file);

// Writes the status file whole, through a temporary file beside it and a
// rename, so that a reader sees the old or the new file, never a part.
// Throws Error when it cannot.
void WriteServiceStatus(const std::filesystem::path& file, const ServiceStatus& status);

// The status after `report`: the last cycle, the last upload (when it
// exported), the consecutive failures (reset by any cycle that did not fail;
// a cycle that did not run for the lock changes nothing).
ServiceStatus NextServiceStatus(ServiceStatus status, const CycleReport& report);

// One cycle's journal entry: its priority (error for a failure, warning for
// a skipped turn, notice for not the server or the switch off, info
// otherwise), its message and fields.
struct JournalEntry {
  int priority;
  std::string message;
  std::vector<JournalField> fields;
};
JournalEntry CycleJournalEntry(const CycleReport& report);

// The line systemd shows for the service: the last outcome, the last upload
// and when the next cycle runs.
std::string StatusLine(const ServiceStatus& status, const DateTime& next_cycle);

// A local date and time as "YYYY-MM-DDTHH:MM:SS".
std::string IsoDateTime(const DateTime& moment);

}  // namespace veltramonde
