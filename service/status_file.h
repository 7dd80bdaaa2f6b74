// The status file "Veltramonde.status" beside the executable: one flat JSON
// object that keeps, from cycle to cycle, the last cycle's outcome, the last
// successful upload and the failures in a row, for monitoring; and the line
// the service manager shows for the service (on Debian, systemctl status),
// built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "service/cycle_outcome.h"

namespace veltramonde {

// What the status file keeps of the last successful upload.
struct LastUpload {
  DateTime time;
  std::int64_t unix_time = 0;
  CalendarDay first_day, last_day;
  std::string remote_name;
  std::int64_t register_number = 0;
};

// An upload being registered: written before its register row is, so that
// the upload of a cycle killed meanwhile is known; whether the register
// holds it, the register says (by its number).
struct UploadBeingRegistered {
  DateTime time;  // the moment registered (DATAENVIO, HORAENVIO)
  CalendarDay first_day, last_day;
  std::string remote_name;
  std::int64_t register_number = 0;  // SEQUENCIAL, drawn before the insert
};

// A cycle that has started and not ended: written when a cycle starts and at
// each of its steps, and cleared when it ends. Found by the next cycle (which
// holds the lock, so it cannot still run), it is a cycle that was killed or
// crashed.
// The step of a cycle killed as it began, while it wrote the status file
// for the first time (found by the temporary file it left).
inline constexpr char kStartStep[] = "start";

struct RunningCycle {
  DateTime start;
  std::string step;
  std::int64_t pid = 0;
  bool resend = false;  // a -resend's
  // At the step "register", once its number is drawn: the upload it
  // registers.
  std::optional<UploadBeingRegistered> registering;
};

struct ServiceStatus {
  // The last cycle that ran: start, end, outcome, failed step, reason and
  // period (the rest of a CycleReport is not kept).
  std::optional<CycleReport> last_cycle;
  std::optional<LastUpload> last_upload;
  std::int64_t consecutive_failures = 0;
  // The last -resend: start, end, outcome, failed step, reason, period,
  // remote name and register number. Kept apart: a resend changes neither
  // the last cycle, nor the last upload, nor the failures in a row.
  std::optional<CycleReport> last_resend;
  // The day the last-exported day was last reported as not before today.
  std::optional<CalendarDay> future_day_reported_on;
  std::optional<RunningCycle> running;
  // The upload an interrupted cycle was registering (of a resend when
  // `interrupted_upload_of_resend`): the next cycle that reaches the
  // database asks the register whether it holds it, and then forgets it.
  std::optional<UploadBeingRegistered> interrupted_upload;
  bool interrupted_upload_of_resend = false;
  // Log entries that are due: an interrupted cycle is recorded here in the
  // same write that counts it, and the entry leaves the list once it is in
  // the log, so that a process killed in between leaves it to the next.
  std::vector<std::string> log_entries_due;
};

// Reads the status file; a missing or unreadable file, a symbolic link
// (never followed) or anything else but a regular file reads as nothing
// known, and a field that is missing or of the wrong kind as unknown.
ServiceStatus ReadServiceStatus(const std::filesystem::path& file);

// The same, for a file that holds a whole status (one JSON object as
// ServiceStatusJson writes it); none for anything else: a file cut short, an
// empty one, one that cannot be read.
std::optional<ServiceStatus> ReadWholeServiceStatus(const std::filesystem::path& file);

// The file's text for `status`: one JSON object, a field a line.
std::string ServiceStatusJson(const ServiceStatus& status);

// Writes the status file whole, through a temporary file beside it
// ("<file>.<pid>.tmp", mode 0640) and a rename, so that a reader sees the
// old or the new file, never a part. Neither is ever written through a
// symbolic link: a link at either name is refused and left as it is, and
// what it points to does not change. Throws Error when it cannot write.
void WriteServiceStatus(const std::filesystem::path& file, const ServiceStatus& status);

// The status after `report`: the last cycle, the last upload (when it
// uploaded and registered, whatever else failed), the consecutive failures (reset by any cycle that
// did not fail; a cycle that did not run for the lock changes nothing). A resend's report changes
// only the last resend.
ServiceStatus NextServiceStatus(ServiceStatus status, const CycleReport& report);

// The status once the register has said whether it holds the interrupted
// upload (`registered`): a registered upload of a cycle becomes the last
// upload, one of a resend is named in the last resend; then the
// interrupted upload is forgotten. REQUIRES: status.interrupted_upload.
ServiceStatus SettledInterruptedUpload(ServiceStatus status, bool registered);

// The report of the cycle `running` names, which never ended: failed at its
// step, with a reason that says so and what became of its period, ending
// when `found` (the moment it was found).
CycleReport InterruptedCycleReport(const RunningCycle& running, const DateTime& found);

// The line systemd shows for the service: the last outcome, the last upload
// and, when known, when the next cycle runs.
std::string StatusLine(const ServiceStatus& status, const std::optional<DateTime>& next_cycle);

}  // namespace veltramonde
