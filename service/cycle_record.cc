#include "service/cycle_record.h"

#include <algorithm>
#include <regex>
#include <system_error>
#include <vector>

#include "core/service_files.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/service_host.h"

namespace veltramonde {
namespace {

// `moment` with a time of day of 24 hours or more carried into the days.
DateTime Normalized(DateTime moment) {
  while (moment.time_of_day >= std::chrono::hours(24)) {
    moment.time_of_day -= std::chrono::hours(24);
    moment.day += std::chrono::days(1);
  }
  return moment;
}

}  // namespace

CycleRecord::CycleRecord(Platform& platform, std::unique_ptr<Journal> journal, LogWriter log,
                         std::uint32_t first_interval, std::uint32_t cycle_interval)
    : platform_(platform),
      journal_(std::move(journal)),
      log_(std::move(log)),
      first_interval_(first_interval),
      cycle_interval_(cycle_interval) {}

std::filesystem::path CycleRecord::StatusFile() const {
  return platform_.ExecutableDirectory() / service_files::kStatus;
}

void CycleRecord::Begin(bool resend) {
  report_ = CycleReport{};
  report_.resend = resend;
  report_.start = platform_.Now();
  step_ = "lock";
  registering_.reset();
}

void CycleRecord::EnterStep(const std::string& step) {
  step_ = step;
  // Said in the status file as the cycle goes, so that a cycle whose process
  // is killed leaves the step it was at; a file that cannot be written here
  // is reported when the cycle ends.
  try {
    ServiceStatus status = ReadServiceStatus(StatusFile());
    status.running = RunningCycle{report_.start, step, static_cast<std::int64_t>(ProcessId()),
                                  report_.resend, registering_};
    WriteServiceStatus(StatusFile(), status);
  } catch (const std::exception&) {
  }
}

void CycleRecord::MarkFailed(const std::string& reason) {
  if (report_.outcome == CycleOutcome::kFailed) return;
  report_.outcome = CycleOutcome::kFailed;
  report_.step = step_;
  report_.reason = reason;
}

std::optional<CalendarDay> CycleRecord::FutureDayReportedOn() {
  return ReadServiceStatus(StatusFile()).future_day_reported_on;
}

void CycleRecord::RecordOutcome() {
  report_.end = platform_.Now();
  ServiceStatus status = ReadServiceStatus(StatusFile());
  if (report_.outcome != CycleOutcome::kLockHeld) {
    status = NextServiceStatus(status, report_);
    if (future_day_reported_on_) status.future_day_reported_on = future_day_reported_on_;
    try {
      WriteServiceStatus(StatusFile(), status);
    } catch (const std::exception& e) {
      // Monitoring reads the status file: one that keeps an older cycle's
      // outcome must not pass for this one's.
      step_ = "status file";
      const std::string reason =
          std::string(e.what()) +
          ": it keeps showing an earlier cycle. Make it writable by the service's user (or "
          "remove it: the next cycle writes it anew).";
      if (report_.outcome == CycleOutcome::kFailed) {
        report_.reason += "\r\n" + reason;
      } else {
        MarkFailed(reason);
      }
      try {
        log_(reason);
      } catch (const std::exception&) {
      }
      (report_.resend ? status.last_resend : status.last_cycle) = report_;
    }
  }
  SendToJournal(report_);
  SetNextCycle(cycle_interval_);
  if (status_notifier_) status_notifier_(CurrentStatusLineOf(status));
}

void CycleRecord::SendToJournal(const CycleReport& report) {
  const JournalEntry entry = CycleJournalEntry(report);
  journal_->Send(entry.priority, entry.message, entry.fields);
}

bool CycleRecord::TakeOverLeftoverStatusFiles(ServiceStatus& status) {
  static const std::regex kStatusTemporary("Veltramonde\\.status\\.([0-9]{1,18})\\.tmp");
  std::vector<std::filesystem::path> leftovers;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform_.ExecutableDirectory(), error)) {
    if (std::regex_match(entry.path().filename().string(), kStatusTemporary) &&
        KindOf(entry.path()) == FileKind::kRegular) {
      leftovers.push_back(entry.path());
    }
  }
  std::sort(leftovers.begin(), leftovers.end());
  for (const std::filesystem::path& leftover : leftovers) {
    // A process was killed while it wrote the status file (nobody else
    // writes it while the lock is held). What a cycle wrote whole is newer
    // than the file: a step of its own, or the outcome of the cycle the file
    // says is running. A part of it says only that it was killed there.
    std::smatch match;
    const std::string name = leftover.filename().string();
    std::regex_match(name, match, kStatusTemporary);
    const std::int64_t pid = std::stoll(match[1].str());
    const std::optional<ServiceStatus> whole = ReadWholeServiceStatus(leftover);
    if (whole && ((whole->running && whole->running->pid == pid) ||
                  (!whole->running && status.running && status.running->pid == pid))) {
      status = *whole;
    } else if (!status.running) {
      // Every later write of a cycle finds its own earlier marker in the
      // file: this was its first.
      status.running =
          RunningCycle{platform_.Now(), kStartStep, pid, /*resend=*/false, std::nullopt};
    }
    RemoveRegularFile(leftover);
  }
  return !leftovers.empty();
}

void CycleRecord::RecordInterruptedCycle(bool starting) {
  ServiceStatus status = ReadServiceStatus(StatusFile());
  bool changed = TakeOverLeftoverStatusFiles(status);
  // The caller holds the lock: the cycle the file says is running is not.
  std::optional<CycleReport> interrupted;
  if (status.running) {
    interrupted = InterruptedCycleReport(*status.running, platform_.Now());
    if (status.running->registering) {
      status.interrupted_upload = status.running->registering;
      status.interrupted_upload_of_resend = status.running->resend;
    }
    status = NextServiceStatus(status, *interrupted);
    status.log_entries_due.push_back(interrupted->reason);
    changed = true;
  }
  // One write counts the interrupted cycle, makes its log entry due and
  // marks this one running: a kill at any point after it leaves both to
  // the next.
  if (starting) {
    step_ = "lock";
    status.running = RunningCycle{report_.start, step_, static_cast<std::int64_t>(ProcessId()),
                                  report_.resend, std::nullopt};
  }
  if (changed || starting) {
    try {
      WriteServiceStatus(StatusFile(), status);
    } catch (const std::exception& e) {
      // A cycle's own marker that cannot be written is reported when the
      // cycle ends, with its outcome.
      if (changed) ReportHostFailure(e.what());
    }
  }
  if (interrupted) SendToJournal(*interrupted);
  if (status.log_entries_due.empty()) return;
  for (const std::string& entry : status.log_entries_due) {
    try {
      log_(entry);
    } catch (const std::exception&) {
      // The log's own failure was told by the log writer.
    }
  }
  status.log_entries_due.clear();
  try {
    WriteServiceStatus(StatusFile(), status);
  } catch (const std::exception& e) {
    ReportHostFailure(e.what());
  }
}

void CycleRecord::SettleInterruptedUpload(const std::function<bool(std::int32_t)>& registered) {
  ServiceStatus status = ReadServiceStatus(StatusFile());
  if (!status.interrupted_upload) return;
  bool holds = false;
  try {
    holds = registered(static_cast<std::int32_t>(status.interrupted_upload->register_number));
  } catch (const std::exception&) {
    return;  // asked again by the next cycle
  }
  status = SettledInterruptedUpload(status, holds);
  try {
    WriteServiceStatus(StatusFile(), status);
  } catch (const std::exception&) {
    // Reported when the cycle ends, with its outcome.
  }
}

std::string CycleRecord::CurrentStatusLine() {
  {
    std::lock_guard lock(next_cycle_mutex_);
    // Until the schedule is armed, the first cycle is due one first interval
    // from now, as far as anyone asking can tell.
    if (!next_cycle_) {
      DateTime next = platform_.Now();
      next.time_of_day += std::chrono::milliseconds(first_interval_);
      next_cycle_ = Normalized(next);
    }
  }
  return CurrentStatusLineOf(ReadServiceStatus(StatusFile()));
}

void CycleRecord::SetNextCycle(std::uint32_t milliseconds_from_now) {
  DateTime next = platform_.Now();
  next.time_of_day += std::chrono::milliseconds(milliseconds_from_now);
  std::lock_guard lock(next_cycle_mutex_);
  next_cycle_ = Normalized(next);
}

std::string CycleRecord::CurrentStatusLineOf(const ServiceStatus& status) {
  std::lock_guard lock(next_cycle_mutex_);
  return StatusLine(status, next_cycle_);
}

}  // namespace veltramonde
