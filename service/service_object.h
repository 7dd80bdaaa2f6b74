// TSrvVeltramonde: the service object (SrvVeltramonde). Exactly one exists per process
// (SrvVeltramonde, created by main); it owns, for the life of the process,
// the schedule timer Timer1 and the database components, and every operation
// of the service is one of its operations.
//
// The schedule: Timer1 is created disabled with one cycle interval
// (3600000 ms). ServiceExecute arms it with the first interval (60000 ms), so
// the first export cycle comes one first interval after the service reports
// running. Every cycle (Timer1Timer) disables Timer1 first, sets the cycle
// interval, and enables it again as the last step of its cleanup: cycles
// never overlap, and the next one comes one cycle interval after the previous
// one ended, whatever its outcome.
//
// One cycle at a time: every cycle holds the lock file "Veltramonde.lock"
// beside the executable from its start to its end, whichever process runs
// it; a cycle that does not get it within the lock wait does not run (its
// outcome is "another cycle running"). Under the lock, the cycle first
// removes the movement files and temporary files that earlier cycles left.
//
// Outcomes: every cycle that ran (or could not run for the lock) ends with a
// CycleReport, which its CycleRecord (cycle_record.h) keeps as the cycle goes
// and shows when it ends: the status file "Veltramonde.status" beside the
// executable is rewritten, one entry goes to the journal, and the status
// line is handed to the status notifier. Any log entry written during a
// cycle makes its outcome "failed".
//
// Errors: an error that escapes a cycle reaches ManipulaExcecoes through the
// event loop's exception hook and becomes one log entry with its message; the
// service goes on.
//
// Threads: everything runs on the main thread (the event loop's), except
// ServiceExecute, which runs on the host's control thread. Timer1 is the only
// member both threads touch, and it is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.h"
#include "database/connection.h"
#include "database/query.h"
#include "database/upload_register.h"
#include "delivery/ftp_upload.h"
#include "platform/event_loop.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "service/cycle_outcome.h"
#include "service/cycle_record.h"
#include "service/cycle_steps.h"
#include "service/progress_line.h"
#include "service/status_file.h"

namespace veltramonde {

// The two intervals of the schedule, in milliseconds.
struct ScheduleIntervals {
  std::uint32_t first = 60000;    // from the start of the service to the first cycle
  std::uint32_t cycle = 3600000;  // from the end of one cycle to the next
};

class TSrvVeltramonde {
 public:
  // Builds the components and runs ServiceCreate. `platform` gives the
  // executable's directory (for the log file) and the clock; `loop` is the
  // main thread's event loop, which delivers Timer1's events.
  TSrvVeltramonde(Platform& platform, EventLoop& loop, ScheduleIntervals intervals = {});
  virtual ~TSrvVeltramonde();
  TSrvVeltramonde(const TSrvVeltramonde&) = delete;
  TSrvVeltramonde& operator=(const TSrvVeltramonde&) = delete;

  // Installs ManipulaExcecoes as the event loop's exception hook; nothing
  // else. Runs once, from the constructor.
  void ServiceCreate();

  // The control thread's handler: arms Timer1 with the first interval, then
  // handles control requests until a stop request, then disables Timer1. A
  // request for a cycle now (SIGHUP) runs one cycle at once, unless one is
  // running.
  void ServiceExecute(ServiceHost& host);

  // Timer1's event: one export cycle. Disables Timer1 and sets the cycle
  // interval, runs the cycle's body, then its cleanup, and enables Timer1 as
  // the very last step, also when the body or the cleanup fails. The first
  // error of the body (else of the cleanup) is then raised again, for the
  // exception hook.
  void Timer1Timer();

  // One cycle for the operator's chosen period (-resend): under the same
  // lock, server check, connection, name rule and register as a scheduled
  // cycle, but whatever the export switch and the last exported day say, and
  // without moving the last exported day. Its outcome is recorded apart
  // from the export cycles' (the status file's last resend), so that it
  // leaves their health (last cycle, last upload, failures in a row) as it
  // was.
  // An error that escapes it is raised again after its cleanup.
  // REQUIRES: first <= last.
  void ResendPeriod(CalendarDay first, CalendarDay last);

  // When the status file says a cycle is running although none holds the
  // lock, that cycle was killed or crashed: records it as failed
  // ("interrupted", at the step it was at) in the status file, the journal
  // and the log. The service calls it once when it starts; every cycle
  // does the same under its lock before it begins (CycleRecord).
  void RecordInterruptedCycleAtStart();

  // The status line for the service manager as the status file says it now,
  // with the next cycle's time when known. Thread-safe.
  std::string CurrentStatusLine();

  // The exception hook: writes the error's message text, unchanged, as one
  // log entry. Never throws: a log entry that cannot be written is reported
  // to syslog instead.
  void ManipulaExcecoes(std::exception_ptr error);

  // Appends one entry to the log file beside the executable. Throws Error
  // when the file cannot be written, after telling the log failure handler;
  // that error, escaping the cycle, goes to syslog, and is not tried on the
  // log again.
  void DoSaveLog(std::string_view msg);

  // ---- How cycles are run and shown ----

  // How long a cycle waits for another process's cycle to let go of the
  // lock before it gives up; zero (the default, the service's own cycles)
  // tries once and skips the turn.
  void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
  // Receives the status line after every cycle (the service reports it to
  // the service manager).
  void SetStatusNotifier(std::function<void(const std::string&)> notifier) {
    record_.SetStatusNotifier(std::move(notifier));
  }
  // Told the message and the error when a log entry cannot be written.
  void SetLogFailureHandler(std::function<void(std::string_view, const std::string&)> handler) {
    log_failure_handler_ = std::move(handler);
  }
  // Shows the progress of a cycle's document and upload on `line` (an
  // operator's command at a terminal); none when null, the default. The
  // line must outlive the cycles.
  void SetProgressLine(ProgressLine* line) { progress_line_ = line; }
  // The report of the last cycle (of none: outcome "nothing to export").
  const CycleReport& LastCycle() const { return record_.Report(); }
  // The files beside the executable that hold the lock and the status.
  std::filesystem::path LockFile();
  std::filesystem::path StatusFile();

  // The message logged for an escaped error that carries no message text.
  static constexpr std::string_view kUnknownErrorMessage =
      "An unknown error ended the export cycle.";

  // ---- The export cycle and its operations ----

  // This computer counts as the database server named in the settings file.
  bool Computador_e_Servidor();

  // Builds the movement document of DataInicial..DataFinal made on `today`
  // (the cycle's day) for the store of the configuration row `row`, writes
  // it beside the executable, uploads it with the row's FTP account and
  // registers a successful upload; the local file is deleted in every case.
  // A failed upload is logged here and marks the cycle failed; every other
  // failure is raised, for the cycle to log.
  // REQUIRES: connected, queries.TBPadrao open on the configuration row.
  // When the register already holds uploads under the same remote name
  // (today's), the period is widened to cover theirs too, since the receiver
  // keeps only the last file of a name. With LastExportedDay::kKeep the last
  // exported day does not move.
  void GerarArquivoXML(CalendarDay DataInicial, CalendarDay DataFinal, CalendarDay today,
                       const ConfigurationRow& row,
                       LastExportedDay last_exported_day = LastExportedDay::kAdvance);

  // Uploads `Arquivo` with the FTP account of the configuration row `row`;
  // its progress goes to the progress line, when there is one.
  FtpResult EnviarFTP(const std::filesystem::path& Arquivo, const ConfigurationRow& row);

  // Records the upload of `ArquivoXML` made on `today` and moves the
  // last-exported day to DataFinal, each write committed on its own.
  // Returns the register row's number.
  std::int32_t RegistrarEnvio(CalendarDay DataInicial, CalendarDay DataFinal,
                              const std::filesystem::path& ArquivoXML, CalendarDay today,
                              LastExportedDay last_exported_day = LastExportedDay::kAdvance);

  // The movement file of a store with tax number `cgc` made on `today`,
  // beside the executable. Cycles write it under a name of their own first
  // and rename it to this name only when it is complete.
  std::filesystem::path MovementFilePath(const std::string& cgc, CalendarDay today);

  // ---- Components ----
  Timer Timer1;
  // The connection to the host database, with its read-only and read-write
  // transactions inside.
  Connection Connquillamor;
  // The seven read queries (TBPadrao, TBDatas, TBVendas, TBCompras,
  // TBAtendimentos, TBMedicos, TBDatasAtendimento) and the register's.
  HostReadQueries queries;
  Query TBVeltramonde;

 protected:
  // The body of one export cycle made on `today`, between the timer steps and
  // the cleanup: the server check, the connection with the two passwords in
  // turn, the export switch, the period and the document.
  virtual void ExportCycle(CalendarDay today);

  // The body of a -resend cycle for first..last made on `today`.
  virtual void ResendCycle(CalendarDay first, CalendarDay last, CalendarDay today);

  // The lock, the body, the cleanup and the outcome of one cycle, whatever
  // its body (a -resend's when `resend`); returns the error that escaped
  // the body or the cleanup.
  std::exception_ptr RunLockedCycle(const std::function<void(CalendarDay)>& body, bool resend);

  // The first steps of every cycle: the server check (when this computer is
  // not the server: outcome "not the server"), then the connection with
  // either password (a failure is logged and fails the cycle). True when
  // the cycle goes on.
  bool OnTheServerAndConnected();

  // Builds the movement document of DataInicial..DataFinal made on `today`,
  // writes it as `ArquivoXML` (through its temporary file), uploads it with
  // the FTP account of `row` and deletes the local file. When `replaced` (the name holds registered
  // days), the name is put in the list of damaged copies before the upload
  // and taken out once it succeeded (or its login failed, which touches
  // nothing). A `repair` changes neither the cycle's steps nor its report.
  // Raises Error for failures before the upload.
  FtpResult DeliverMovementDocument(const std::filesystem::path& ArquivoXML, CalendarDay today,
                                    CalendarDay DataInicial, CalendarDay DataFinal,
                                    const ConfigurationRow& row,
                                    const std::optional<RegisteredPeriod>& replaced, bool repair);

  // Uploads again, under its name, the registered period of every copy in
  // the list of damaged copies (damaged_copies.h), and takes each out once
  // it is whole (or no registered day rests on it). A failure is logged and
  // fails the cycle, which goes on with its own work; a repair that worked
  // is said in the log too. `row`: the configuration row, for the FTP
  // account. REQUIRES: connected, TBPadrao open.
  void RepairDamagedCopies(const ConfigurationRow& row);

  // The list of the receiver's damaged copies beside the executable.
  std::filesystem::path DamagedCopiesFile();

  // The cycle's cleanup before Timer1 is enabled again: closes the seven
  // read queries and disconnects. Every step runs, also when an earlier one
  // failed; the first failure is raised at the end.
  virtual void CloseQueriesAndDisconnect();

  // Removes, beside the executable, the movement files and the temporary
  // files that earlier cycles left (a crash, say): regular files whose
  // names have exactly the shapes a cycle writes
  // ("Movimentacao_Veltramonde_<digits><YYYY-MM-DD>.xml", the same with
  // ".<pid>.tmp", "Veltramonde.status.<pid>.tmp"); nothing else, and never
  // through a link. Runs under the lock.
  void RemoveLeftoverFiles();

  // Marks the running cycle failed and logs `reason` as one entry.
  void FailAndLog(const std::string& reason);
  // Runs `step`, one step of the cycle. An error it raises fails the cycle
  // and is logged as one entry (the error's message, or what `entry` makes
  // of it), and the cycle goes on; the log's own failure is raised again
  // untouched, since logging it would fail too.
  void RunStepLoggingFailure(const std::function<void()>& step,
                             const std::function<std::string(const std::string&)>& entry = {});

  Platform& platform_;
  EventLoop& loop_;
  const ScheduleIntervals intervals_;
  std::chrono::milliseconds lock_wait_{0};
  std::function<void(std::string_view, const std::string&)> log_failure_handler_;
  ProgressLine* progress_line_ = nullptr;
  // The running cycle, its outcome and where they are shown.
  CycleRecord record_;
};

}  // namespace veltramonde
