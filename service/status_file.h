// The status file "Veltramonde.status" beside the executable: one flat JSON
// object that keeps, from cycle to cycle, the last cycle's outcome, the last
// successful upload and the failures in a row, for monitoring; and the line
// systemd shows for the service (STATUS=), built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// A cycle that has started and not ended: written when a cycle starts and at
// each of its steps, and cleared when it ends. Found by the next cycle (which
// holds the lock, so it cannot still run), it is a cycle that was killed or
// crashed.
struct RunningCycle {
  DateTime start;
  std::string step;
  std::int64_t pid = 0;
};

struct ServiceStatus {
  // The last cycle that ran: start, end, outcome, failed step, reason and
  // period (the rest of a CycleReport is not kept).
  std::optional<CycleReport> last_cycle;
  std::optional<LastUpload> last_upload;
  std::int64_t consecutive_failures = 0;
  // The day the last-exported day was last reported as not before today.
  std::optional<CalendarDay> future_day_reported_on;
  std::optional<RunningCycle> running;
};

// Reads the status file; a missing or unreadable file, a symbolic link
// (never followed) or anything else but a regular file reads as nothing
// known, and a field that is missing or of the wrong kind as unknown.
ServiceStatus ReadServiceStatus(const std::filesystem::path& file);

// The file's text for `status`: one JSON object, a field a line.
std::string ServiceStatusJson(const ServiceStatus& status);

// Writes the status file whole, through a temporary file beside it
// ("<file>.<pid>.tmp", mode 0640) and a rename, so that a reader sees the
// old or the new file, never a part. Neither is ever written through a
// symbolic link: a link at either name is refused and left as it is, and
// what it points to does not change. Throws Error when it cannot write.
void WriteServiceStatus(const std::filesystem::path& file, const ServiceStatus& status);

// The status after `report`: the last cycle, the last upload (when it
// exported), the consecutive failures (reset by any cycle that did not fail;
// a cycle that did not run for the lock changes nothing).
ServiceStatus NextServiceStatus(ServiceStatus status, const CycleReport& report);

// The report of the cycle `running` names, which never ended: failed at its
// step, with a reason that says so, ending when `found` (the moment it was
// found).
CycleReport InterruptedCycleReport(const RunningCycle& running, const DateTime& found);

// The line systemd shows for the service: the last outcome, the last upload
// and, when known, when the next cycle runs.
std::string StatusLine(const ServiceStatus& status, const std::optional<DateTime>& next_cycle);

}  // namespace veltramonde
