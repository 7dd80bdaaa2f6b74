#include "service/service_object.h"

#include <algorithm>
#include <regex>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/service_files.h"
#include "database/host_queries.h"
#include "database/server_check.h"
#include "database/upload_register.h"
#include "document/formatting.h"
#include "log/log_file.h"
#include "platform/cycle_lock.h"
#include "platform/file.h"
#include "platform/heartbeat.h"
#include "platform/process.h"
#include "service/damaged_copies.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"

namespace veltramonde {

TSrvVeltramonde::TSrvVeltramonde(Platform& platform, EventLoop& loop, ScheduleIntervals intervals)
    : Timer1(loop, intervals.cycle, [this] { Timer1Timer(); }),
      Connquillamor(platform),
      queries(Connquillamor),
      TBVeltramonde(Connquillamor, kSqlTBVeltramonde),
      platform_(platform),
      loop_(loop),
      intervals_(intervals),
      record_(
          platform, DefaultJournal(), [this](std::string_view entry) { DoSaveLog(entry); },
          intervals.first, intervals.cycle) {
  ServiceCreate();
}

TSrvVeltramonde::~TSrvVeltramonde() { loop_.SetExceptionHook(nullptr); }

void TSrvVeltramonde::ServiceCreate() {
  loop_.SetExceptionHook([this](std::exception_ptr error) { ManipulaExcecoes(error); });
}

void TSrvVeltramonde::ServiceExecute(ServiceHost& host) {
  Timer1.SetInterval(intervals_.first);
  record_.SetNextCycle(intervals_.first);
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

// The log could not take an entry; DoSaveLog has told the log failure
// handler already, and the entry must not be tried again.
class LogNotWritten : public Error {
 public:
  LogNotWritten(const std::string& reason, std::string_view entry) : Error(reason), entry_(entry) {}
  const std::string& Entry() const { return entry_; }

 private:
  std::string entry_;
};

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
  const std::exception_ptr failure =
      RunLockedCycle([this](CalendarDay today) { ExportCycle(today); }, /*resend=*/false);
  Timer1.SetEnabled(true);
  if (failure) std::rethrow_exception(failure);
}

void TSrvVeltramonde::ResendPeriod(CalendarDay first, CalendarDay last) {
  const std::exception_ptr failure = RunLockedCycle(
      [this, first, last](CalendarDay today) { ResendCycle(first, last, today); }, /*resend=*/true);
  if (failure) std::rethrow_exception(failure);
}

std::exception_ptr TSrvVeltramonde::RunLockedCycle(const std::function<void(CalendarDay)>& body,
                                                   bool resend) {
  record_.Begin(resend);
  // Today is read once: the period, the document, its file name and the
  // register row all belong to the day the cycle started.
  const CalendarDay today = record_.Report().start.day;
  std::exception_ptr failure;
  std::unique_ptr<CycleLock> lock;
  try {
    lock = CycleLock::Acquire(LockFile(), lock_wait_);
    if (!lock) record_.Report().outcome = CycleOutcome::kLockHeld;
  } catch (...) {
    failure = std::current_exception();
  }
  if (lock) {
    try {
      // The record of a cycle killed before, and this one marked running,
      // come first: whatever is killed after this is found by the next.
      record_.RecordInterruptedCycle(/*starting=*/true);
      RemoveLeftoverFiles();
      body(today);
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      CloseQueriesAndDisconnect();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) record_.MarkFailed(MessageOf(failure));
  record_.RecordOutcome();
  return failure;
}

void TSrvVeltramonde::RecordInterruptedCycleAtStart() {
  try {
    const std::unique_ptr<CycleLock> lock =
        CycleLock::Acquire(LockFile(), std::chrono::milliseconds(0));
    if (lock) record_.RecordInterruptedCycle(/*starting=*/false);
  } catch (const std::exception& e) {
    ReportHostFailure(e.what());
  }
}

std::filesystem::path TSrvVeltramonde::LockFile() {
  return platform_.ExecutableDirectory() / service_files::kCycleLock;
}

std::filesystem::path TSrvVeltramonde::StatusFile() { return record_.StatusFile(); }

std::string TSrvVeltramonde::CurrentStatusLine() { return record_.CurrentStatusLine(); }

void TSrvVeltramonde::ManipulaExcecoes(std::exception_ptr error) {
  std::string message(kUnknownErrorMessage);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const LogNotWritten& e) {
      // The log's own failure, already told: logging it again would fail too.
      ReportHostFailure("Cannot write to the log file an error of an export cycle (\"" + e.Entry() +
                        "\"): " + e.what());
      return;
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

void TSrvVeltramonde::RunStepLoggingFailure(
    const std::function<void()>& step,
    const std::function<std::string(const std::string&)>& entry) {
  try {
    step();
  } catch (const LogNotWritten&) {
    throw;
  } catch (const std::exception& error) {
    FailAndLog(entry ? entry(error.what()) : std::string(error.what()));
  }
}

void TSrvVeltramonde::FailAndLog(const std::string& reason) {
  record_.MarkFailed(reason);
  DoSaveLog(reason);
}

void TSrvVeltramonde::DoSaveLog(std::string_view msg) {
  try {
    AppendLogEntry(platform_.ExecutableDirectory(), platform_, msg);
  } catch (const std::exception& error) {
    if (log_failure_handler_) log_failure_handler_(msg, error.what());
    throw LogNotWritten(error.what(), msg);
  }
}

// ---- The export cycle ----

void TSrvVeltramonde::RemoveLeftoverFiles() {
  // Exactly the names a cycle writes: a movement file (the tax number's
  // digits and the day), its temporary file, the status file's temporary
  // file. Anything else that starts alike (a document the operator wrote
  // with -export, say) is not the cycle's to remove.
  static const std::regex kCycleFile(
      "Movimentacao_Veltramonde_[0-9]*[0-9]{4}-[0-9]{2}-[0-9]{2}\\.xml(\\.[0-9]+\\.tmp)?"
      "|Veltramonde\\.(status|damaged)\\.[0-9]+\\.tmp");
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform_.ExecutableDirectory(), error)) {
    // Regular files only: a link of such a name stays, and so does what it
    // points to.
    if (std::regex_match(entry.path().filename().string(), kCycleFile)) {
      RemoveRegularFile(entry.path());
    }
  }
}

void TSrvVeltramonde::ExportCycle(CalendarDay today) {
  if (!OnTheServerAndConnected()) return;

  record_.EnterStep("configuration");
  const ConfigurationRow row = ReadConfigurationRow(queries.TBPadrao);
  if (!row.ExportSwitchedOn()) {
    record_.Report().outcome = CycleOutcome::kSwitchOff;
    return;
  }
  RepairDamagedCopies(row);
  if (const std::optional<std::string> problem = LastExportedDayProblem(row, today)) {
    // Nothing can be exported until today passes that day; said in the log
    // once a day, and in every cycle's outcome.
    record_.EnterStep("last exported day");
    record_.MarkFailed(*problem);
    if (record_.FutureDayReportedOn() != today) {
      record_.SetFutureDayReportedOn(today);
      DoSaveLog(*problem);
    }
    return;
  }
  const ExportPeriod period = ExportPeriodFor(row.last_exported, today);
  if (period.Empty()) {
    // A repair that failed keeps the cycle failed.
    if (record_.Report().outcome != CycleOutcome::kFailed) {
      record_.Report().outcome = CycleOutcome::kNothingToExport;
    }
    return;
  }
  record_.Report().first_day = period.first;
  record_.Report().last_day = period.last;
  RunStepLoggingFailure([&] { GerarArquivoXML(period.first, period.last, today, row); });
}

bool TSrvVeltramonde::OnTheServerAndConnected() {
  record_.EnterStep("server check");
  if (!Computador_e_Servidor()) {
    record_.Report().outcome = CycleOutcome::kNotTheServer;
    return false;
  }
  record_.EnterStep("connection");
  const DatabaseLogin login =
      ConnectWithEitherPassword(Connquillamor, platform_.ExecutableDirectory());
  if (!login.LoggedIn()) {
    FailAndLog(login.FailureEntry());
    return false;
  }
  // What an interrupted cycle delivered, the register says.
  record_.SettleInterruptedUpload(
      [this](std::int32_t number) { return RegisterHolds(Connquillamor, number); });
  return true;
}

void TSrvVeltramonde::ResendCycle(CalendarDay first, CalendarDay last, CalendarDay today) {
  if (!OnTheServerAndConnected()) return;
  // The operator's explicit request: the export switch and the last
  // exported day are not consulted, and the day does not move.
  record_.EnterStep("configuration");
  const ConfigurationRow row = ReadConfigurationRow(queries.TBPadrao);
  RepairDamagedCopies(row);
  record_.Report().first_day = first;
  record_.Report().last_day = last;
  RunStepLoggingFailure([&] { GerarArquivoXML(first, last, today, row, LastExportedDay::kKeep); });
}

void TSrvVeltramonde::CloseQueriesAndDisconnect() {
  std::exception_ptr failure;
  try {
    queries.CloseAll();
  } catch (...) {
    failure = std::current_exception();
  }
  Connquillamor.Disconnect();
  if (failure) std::rethrow_exception(failure);
}

bool TSrvVeltramonde::Computador_e_Servidor() {
  return veltramonde::Computador_e_Servidor(platform_);
}

std::filesystem::path TSrvVeltramonde::MovementFilePath(const std::string& cgc, CalendarDay today) {
  return platform_.ExecutableDirectory() / MovementFileName(cgc, today);
}

namespace {

std::string PeriodOf(const RegisteredPeriod& period) {
  return IsoDate(period.first) + ".." + IsoDate(period.last);
}

}  // namespace

void TSrvVeltramonde::GerarArquivoXML(CalendarDay DataInicial, CalendarDay DataFinal,
                                      CalendarDay today, const ConfigurationRow& row,
                                      LastExportedDay last_exported_day) {
  record_.EnterStep("document");
  const std::filesystem::path ArquivoXML = MovementFilePath(row.cgc, today);
  const std::string name = ArquivoXML.filename().string();
  // An upload under the same name today is replaced at the receiver by this
  // one: this document then holds every day that one held as well (up to
  // yesterday, never past it).
  const std::optional<RegisteredPeriod> replaced =
      RegisteredPeriodUnder(Connquillamor, name, today);
  if (replaced) {
    DataInicial = std::min(DataInicial, replaced->first);
    DataFinal = std::max(DataFinal, replaced->last);
    record_.Report().first_day = DataInicial;
    record_.Report().last_day = DataFinal;
  }
  const FtpResult upload = DeliverMovementDocument(ArquivoXML, today, DataInicial, DataFinal, row,
                                                   replaced, /*repair=*/false);
  if (!upload.Done()) {
    std::string entry = upload.failure;
    if (replaced && upload.status == FtpStatus::kStoreFailed) {
      entry += "\r\nThe receiver's copy of " + name + ", which held the registered days " +
               PeriodOf(*replaced) +
               ", may now be damaged: every following cycle uploads those days again under "
               "that name until it succeeds.";
    }
    FailAndLog(entry);
    return;
  }
  record_.EnterStep("register");
  record_.Report().register_number =
      RegistrarEnvio(DataInicial, DataFinal, ArquivoXML, today, last_exported_day);
  // A failure logged before (a repair that did not work) keeps the cycle
  // failed; its upload still counts as the last one.
  if (record_.Report().outcome != CycleOutcome::kFailed) {
    record_.Report().outcome = CycleOutcome::kExported;
  }
}

FtpResult TSrvVeltramonde::DeliverMovementDocument(const std::filesystem::path& ArquivoXML,
                                                   CalendarDay today, CalendarDay DataInicial,
                                                   CalendarDay DataFinal,
                                                   const ConfigurationRow& row,
                                                   const std::optional<RegisteredPeriod>& replaced,
                                                   bool repair) {
  // The file is written under a name of this process and takes its final
  // name only when complete; both live only while the cycle runs.
  std::filesystem::path partial_file = ArquivoXML;
  partial_file += "." + std::to_string(ProcessId()) + ".tmp";
  // Only the cycle's own files go, never a link that stands in their place.
  bool renamed = false;
  struct DeleteWhenDone {
    const std::filesystem::path& path;
    const std::filesystem::path& partial;
    const bool& renamed;
    ~DeleteWhenDone() {
      RemoveRegularFile(partial);
      if (renamed) RemoveRegularFile(path);
    }
  } delete_when_done{ArquivoXML, partial_file, renamed};

  // The document goes to its file as it is assembled.
  const MovementDocumentSummary summary =
      WriteMovementDocument(queries.ForAssembly(), today, DataInicial, DataFinal, partial_file,
                            progress_line_ ? progress_line_->DocumentObserver() : nullptr);
  if (!repair) {
    record_.Report().pairs = summary.pairs;
    record_.EnterStep("file");
  }
  const std::uintmax_t bytes_written = summary.bytes;
  // Never over a link: one in place of the movement file fails the cycle.
  ReplaceByRename(partial_file, ArquivoXML);
  renamed = true;
  if (!repair) {
    record_.Report().document_bytes = static_cast<std::int64_t>(bytes_written);
    record_.Report().remote_name = ArquivoXML.filename().string();
  }
  // Between the document and the upload, two long steps, the loop works
  // off the events that fell due meanwhile, its own watchdog beat among
  // them. None of them starts a cycle: Timer1 is disabled while this one
  // runs, and a cycle asked for (SIGHUP) checks that first. A stop request
  // taken here stays in force and ends the loop after this cycle.
  loop_.ProcessMessages();

  if (!repair) record_.EnterStep("upload");
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(ArquivoXML, error);
  if (error || size != bytes_written) {
    throw Error("The movement file " + ArquivoXML.string() + " holds " +
                (error ? std::string("nothing readable") : std::to_string(size) + " bytes") +
                ", not the " + std::to_string(bytes_written) +
                " bytes written: it was not uploaded.");
  }
  // An upload under a name that holds registered days replaces their file
  // at the receiver as it goes: the name is said to be damaged before it
  // starts, and no longer once it succeeded.
  const std::string name = ArquivoXML.filename().string();
  bool marked_before = false;
  if (replaced) {
    std::vector<std::string> damaged = ReadDamagedCopies(DamagedCopiesFile());
    marked_before = std::find(damaged.begin(), damaged.end(), name) != damaged.end();
    if (!marked_before) {
      damaged.push_back(name);
      try {
        WriteDamagedCopies(DamagedCopiesFile(), damaged);
      } catch (const std::exception& failure) {
        throw Error(std::string(failure.what()) + ". " + name +
                    " was not uploaded: it would replace the receiver's copy of the registered "
                    "days " +
                    PeriodOf(*replaced) + ", which could then be damaged without anyone knowing.");
      }
    }
  }
  Heartbeat();
  const FtpResult upload = EnviarFTP(ArquivoXML, row);
  // A login that failed has not touched the receiver's copy.
  if (replaced && (upload.Done() || (upload.status == FtpStatus::kLoginFailed && !marked_before))) {
    try {
      std::vector<std::string> damaged = ReadDamagedCopies(DamagedCopiesFile());
      damaged.erase(std::remove(damaged.begin(), damaged.end(), name), damaged.end());
      WriteDamagedCopies(DamagedCopiesFile(), damaged);
    } catch (const std::exception&) {
      // The copy is whole: at worst the next cycle uploads it once more.
    }
  }
  return upload;
}

void TSrvVeltramonde::RepairDamagedCopies(const ConfigurationRow& row) {
  std::vector<std::string> damaged;
  try {
    damaged = ReadDamagedCopies(DamagedCopiesFile());
  } catch (const std::exception& error) {
    record_.EnterStep("repair");
    FailAndLog(std::string(error.what()) +
               ". Copies at the receiver that an upload broke may not be repaired; make it a "
               "regular file the service's user can read and write.");
    return;
  }
  for (const std::string& name : damaged) {
    record_.EnterStep("repair");
    const CalendarDay day = *DayOfMovementFile(name);
    RunStepLoggingFailure(
        [&] {
          const std::optional<RegisteredPeriod> registered =
              RegisteredPeriodUnder(Connquillamor, name, day);
          if (!registered) {
            // No registered day rests on that copy any more.
            std::vector<std::string> rest = ReadDamagedCopies(DamagedCopiesFile());
            rest.erase(std::remove(rest.begin(), rest.end(), name), rest.end());
            WriteDamagedCopies(DamagedCopiesFile(), rest);
            return;
          }
          const FtpResult upload = DeliverMovementDocument(platform_.ExecutableDirectory() / name,
                                                           day, registered->first, registered->last,
                                                           row, registered, /*repair=*/true);
          if (upload.Done()) {
            // Not a failure: the support desk reads here that the copy an
            // earlier entry named damaged is whole again.
            DoSaveLog("Repaired: the receiver's copy of " + name + " holds the registered days " +
                      PeriodOf(*registered) + " whole again.");
          } else {
            FailAndLog("The repair of the receiver's copy of " + name + " (registered days " +
                       PeriodOf(*registered) + ") failed; the next cycle tries again.\r\n" +
                       upload.failure);
          }
        },
        [&](const std::string& message) {
          return "The repair of the receiver's copy of " + name +
                 " failed; the next cycle tries again.\r\n" + message;
        });
  }
}

std::filesystem::path TSrvVeltramonde::DamagedCopiesFile() {
  return platform_.ExecutableDirectory() / service_files::kDamagedCopies;
}

FtpResult TSrvVeltramonde::EnviarFTP(const std::filesystem::path& Arquivo,
                                     const ConfigurationRow& row) {
  return UploadFile(FtpAccountFor(platform_.ExecutableDirectory(), row), Arquivo,
                    progress_line_ ? progress_line_->UploadProgressObserver() : nullptr);
}

std::int32_t TSrvVeltramonde::RegistrarEnvio(CalendarDay DataInicial, CalendarDay DataFinal,
                                             const std::filesystem::path& ArquivoXML,
                                             CalendarDay today, LastExportedDay last_exported_day) {
  const DateTime sent_at{today, platform_.Now().time_of_day};
  // The row about to be written is said in the status file first: a cycle
  // killed from here on leaves the register to say whether it delivered.
  return veltramonde::RegistrarEnvio(
      Connquillamor, queries.TBPadrao, TBVeltramonde, sent_at, DataInicial, DataFinal, ArquivoXML,
      last_exported_day, [&](std::int32_t number) {
        record_.SetRegistering(UploadBeingRegistered{sent_at, DataInicial, DataFinal,
                                                     ArquivoXML.filename().string(), number});
        record_.EnterStep("register");
      });
}

}  // namespace veltramonde
