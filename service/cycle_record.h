// CycleRecord: the books the service object keeps of its cycles, where an
// operator reads them. It holds the running cycle's report and the step it
// is at, and writes them where they are shown: the status file
// "Veltramonde.status" beside the executable (at every step, so that a
// killed cycle leaves the step it was at, and once the cycle ends), the
// journal (one entry a cycle), and the status line for the service manager
// with the time of the next cycle.
//
// It also settles what a killed cycle left: the cycle the status file says
// is running when nobody holds the lock, the status file's temporary files,
// and the upload such a cycle was registering.
//
// Threads: CurrentStatusLine() may be called from any thread; everything
// else runs on the thread that runs the cycles.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"
#include "platform/journal.h"
#include "platform/platform.h"
#include "service/cycle_outcome.h"
#include "service/status_file.h"

namespace veltramonde {

class CycleRecord {
 public:
  // Writes one log entry; throws when it cannot (its failure told already).
  using LogWriter = std::function<void(std::string_view)>;

  // `platform` gives the executable's directory and the clock; `journal`
  // receives one entry a cycle; `log` writes the log entries the record
  // owes (an interrupted cycle's, a status file that cannot be written).
  // `first_interval` and `cycle_interval` (milliseconds) say when the next
  // cycle is due: one first interval from the start, one cycle interval
  // after each cycle.
  CycleRecord(Platform& platform, std::unique_ptr<Journal> journal, LogWriter log,
              std::uint32_t first_interval, std::uint32_t cycle_interval);
  CycleRecord(const CycleRecord&) = delete;
  CycleRecord& operator=(const CycleRecord&) = delete;

  // ---- The running cycle ----

  // Starts the report of a new cycle (a -resend's when `resend`), at the
  // step "lock", started now.
  void Begin(bool resend);
  // The running cycle's report (after it ended: the last cycle's).
  CycleReport& Report() { return report_; }
  const CycleReport& Report() const { return report_; }
  // The step the running cycle is at.
  const std::string& Step() const { return step_; }

  // Moves the running cycle to `step`, and says so in the status file (a
  // file that cannot be written here is reported when the cycle ends).
  void EnterStep(const std::string& step);
  // Marks the running cycle failed at the current step, with `reason` (the
  // first reason of a cycle is kept).
  void MarkFailed(const std::string& reason);
  // At the step "register", once its number is drawn: the upload being
  // registered, said in the status file's running marker from the next
  // step entered on.
  void SetRegistering(const UploadBeingRegistered& upload) { registering_ = upload; }

  // The day the status file says the last-exported day was last reported
  // as not before today; none when never.
  std::optional<CalendarDay> FutureDayReportedOn();
  // That day is `day`: written to the status file with the cycle's outcome.
  void SetFutureDayReportedOn(CalendarDay day) { future_day_reported_on_ = day; }

  // Records the cycle that just ended: sets its end, writes the status file
  // (a file that cannot be written fails the cycle, and says so in the log),
  // the journal entry and the status line, and counts the next cycle one
  // cycle interval from now.
  void RecordOutcome();

  // ---- What killed cycles left ----

  // When the status file says a cycle is running, that cycle was killed or
  // crashed: records it as failed ("interrupted", at the step it was at) in
  // the status file, the journal and the log; takes over what a process
  // killed while it wrote the status file left. With `starting`, the
  // running cycle is marked running in the same write of the status file
  // that counts the interrupted one. The interrupted cycle's log entry is
  // made due in that write and written after it, so that a kill at any
  // point leaves it to the next. REQUIRES: the cycle lock is held.
  void RecordInterruptedCycle(bool starting);

  // Asks the register, through `registered` (true when the register holds
  // the row of that number; throws when it cannot tell), whether it holds
  // the upload that an interrupted cycle was registering, and records the
  // answer (status_file.h). When it cannot tell, the next cycle asks again.
  void SettleInterruptedUpload(const std::function<bool(std::int32_t)>& registered);

  // ---- Where it is shown ----

  // The status line for the service manager as the status file says it now,
  // with the next cycle's time (until the schedule is armed: one first
  // interval from now). Thread-safe.
  std::string CurrentStatusLine();
  // When the next cycle is due: `milliseconds_from_now` from now.
  // Thread-safe.
  void SetNextCycle(std::uint32_t milliseconds_from_now);
  // Receives the status line after every cycle.
  void SetStatusNotifier(std::function<void(const std::string&)> notifier) {
    status_notifier_ = std::move(notifier);
  }
  // The status file beside the executable.
  std::filesystem::path StatusFile() const;

 private:
  // Takes into `status` what a process killed while it wrote the status
  // file left ("Veltramonde.status.<pid>.tmp"): what it wrote whole, or,
  // of a cycle's first write, that it was killed as it began. Removes those
  // files; true when there was one. REQUIRES: the lock is held.
  bool TakeOverLeftoverStatusFiles(ServiceStatus& status);
  // Sends `report`'s entry to the journal.
  void SendToJournal(const CycleReport& report);
  std::string CurrentStatusLineOf(const ServiceStatus& status);

  Platform& platform_;
  const std::unique_ptr<Journal> journal_;
  const LogWriter log_;
  const std::uint32_t first_interval_;
  const std::uint32_t cycle_interval_;
  std::function<void(const std::string&)> status_notifier_;

  // The running cycle: its report and the step it is at.
  CycleReport report_;
  std::string step_;
  std::optional<UploadBeingRegistered> registering_;
  std::optional<CalendarDay> future_day_reported_on_;

  std::mutex next_cycle_mutex_;
  std::optional<DateTime> next_cycle_;  // guarded by next_cycle_mutex_
};

}  // namespace veltramonde
