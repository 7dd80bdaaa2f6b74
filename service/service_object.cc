#include "service/UVeltramonde.h"

#include <string>

#include "core/error.h"
#include "database/host_queries.h"
#include "log/log_file.h"
#include "platform/cycle_lock.h"

namespace veltramonde {

TSrvVeltramonde::TSrvVeltramonde(Platform& platform, EventLoop& loop, ScheduleIntervals intervals)
    : Timer1(loop, intervals.cycle, [this] { Timer1Timer(); }),
      Connquillamor(platform),
      TBPadrao(Connquillamor, kSqlTBPadrao),
      TBDatas(Connquillamor, kSqlTBDatas),
      TBVendas(Connquillamor, kSqlTBVendas),
      TBCompras(Connquillamor, kSqlTBCompras),
      TBAtendimentos(Connquillamor, kSqlTBAtendimentos),
      TBMedicos(Connquillamor, kSqlTBMedicos),
      TBDatasAtendimento(Connquillamor, kSqlTBDatasAtendimento),
      TBVeltramonde(Connquillamor, kSqlTBVeltramonde),
      platform_(platform),
      loop_(loop),
      intervals_(intervals),
      journal_(DefaultJournal()) {
  ServiceCreate();
}

TSrvVeltramonde::~TSrvVeltramonde() { loop_.SetExceptionHook(nullptr); }

void TSrvVeltramonde::ServiceCreate() {
  loop_.SetExceptionHook([this](std::exception_ptr error) { ManipulaExcecoes(error); });
}

void TSrvVeltramonde::ServiceExecute(ServiceHost& host) {
  Timer1.SetInterval(intervals_.first);
  Timer1.SetEnabled(true);
  // Whatever ends the wait, the schedule is disarmed.
  struct Disarm {
    Timer& timer;
    ~Disarm() { timer.SetEnabled(false); }
  } disarm{Timer1};
  // A cycle asked for (SIGHUP) runs on the main thread like a scheduled one.
  // While a cycle runs Timer1 is disabled, so then none is asked for; the
  // posted cycle checks again, since a scheduled one may start before it.
  host.ProcessRequests([this] {
    if (!Timer1.Enabled()) return false;
    loop_.Post([this] {
      if (Timer1.Enabled()) Timer1Timer();
    });
    return true;
  });
}

namespace {

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return std::string(TSrvVeltramonde::kUnknownErrorMessage);
}

}  // namespace

void TSrvVeltramonde::Timer1Timer() {
  Timer1.SetEnabled(false);
  Timer1.SetInterval(intervals_.cycle);
  report_ = CycleReport{};
  report_.start = platform_.Now();
  hoje_ = report_.start.day;
  step_ = "lock";
  std::exception_ptr failure;
  std::unique_ptr<CycleLock> lock;
  try {
    lock = CycleLock::Acquire(LockFile(), lock_wait_);
    if (!lock) report_.outcome = CycleOutcome::kLockHeld;
  } catch (...) {
    failure = std::current_exception();
  }
  if (lock) {
    in_cycle_ = true;
    try {
      RemoveLeftoverFiles();
      ExportCycle();
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      CloseQueriesAndDisconnect();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    in_cycle_ = false;
  }
  if (failure) MarkFailed(MessageOf(failure));
  report_.end = platform_.Now();
  ShowCycleOutcome();
  lock.reset();
  Timer1.SetEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void TSrvVeltramonde::MarkFailed(const std::string& reason) {
  if (report_.outcome == CycleOutcome::kFailed) return;
  report_.outcome = CycleOutcome::kFailed;
  report_.step = step_;
  report_.reason = reason;
}

std::filesystem::path TSrvVeltramonde::LockFile() {
  return platform_.ExecutableDirectory() / "Veltramonde.lock";
}

std::filesystem::path TSrvVeltramonde::StatusFile() {
  return platform_.ExecutableDirectory() / "Veltramonde.status";
}

void TSrvVeltramonde::ShowCycleOutcome() {
  const JournalEntry entry = CycleJournalEntry(report_);
  journal_->Send(entry.priority, entry.message, entry.fields);
  ServiceStatus status = ReadServiceStatus(StatusFile());
  if (report_.outcome != CycleOutcome::kLockHeld) {
    status = NextServiceStatus(status, report_);
    if (future_day_reported_on_) status.future_day_reported_on = future_day_reported_on_;
    try {
      WriteServiceStatus(StatusFile(), status);
    } catch (const std::exception& e) {
      ReportHostFailure(e.what());
    }
  }
  if (status_notifier_) {
    DateTime next = report_.end;
    next.time_of_day += std::chrono::milliseconds(intervals_.cycle);
    while (next.time_of_day >= std::chrono::hours(24)) {
      next.time_of_day -= std::chrono::hours(24);
      next.day += std::chrono::days(1);
    }
    status_notifier_("STATUS=" + StatusLine(status, next));
  }
}

void TSrvVeltramonde::ManipulaExcecoes(std::exception_ptr error) {
  std::string message(kUnknownErrorMessage);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  try {
    DoSaveLog(message);
  } catch (const std::exception& e) {
    ReportHostFailure("Cannot write to the log file an error that ended an export cycle (\"" +
                      message + "\"): " + e.what());
  }
}

void TSrvVeltramonde::DoSaveLog(std::string_view msg) {
  if (in_cycle_) MarkFailed(std::string(msg));
  try {
    AppendLogEntry(platform_.ExecutableDirectory(), platform_, msg);
  } catch (const std::exception& error) {
    if (log_failure_handler_) log_failure_handler_(msg, error.what());
    throw;
  }
}

}  // namespace veltramonde
