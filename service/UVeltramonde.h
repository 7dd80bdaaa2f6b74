// TSrvVeltramonde: the service object. Exactly one exists per process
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
// Errors: an error that escapes a cycle reaches ManipulaExcecoes through the
// event loop's exception hook and becomes one log entry with its message; the
// service goes on.
//
// Threads: everything runs on the main thread (the event loop's), except
// ServiceExecute, which runs on the host's control thread. Timer1 is the only
// member both threads touch, and it is thread-safe.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/platform.h"
#include "platform/service_host.h"

namespace veltramonde {

// The two intervals of the schedule, in milliseconds.
struct ScheduleIntervals {
  std::uint32_t first = 60000;    // from the start of the service to the first cycle
  std::uint32_t cycle = 3600000;  // from the end of one cycle to the next
};

class TSrvVeltramonde {
 public:
  // The service's name, under which it is registered.
  static constexpr std::string_view kServiceName = "SrvVeltramonde";
  // The display name shown to the operator.
  static constexpr std::string_view kDisplayName = "Veltramonde - Exportação de Dados";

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
  // handles control requests until a stop request, then disables Timer1.
  void ServiceExecute(ServiceHost& host);

  // Timer1's event: one export cycle. Disables Timer1 and sets the cycle
  // interval, runs the cycle's body, then its cleanup, and enables Timer1 as
  // the very last step, also when the body or the cleanup fails. The first
  // error of the body (else of the cleanup) is then raised again, for the
  // exception hook.
  void Timer1Timer();

  // The exception hook: writes the error's message text, unchanged, as one
  // log entry. Never throws: a log entry that cannot be written is reported
  // to syslog instead.
  void ManipulaExcecoes(std::exception_ptr error);

  // Appends one entry to the log file beside the executable. Throws Error
  // when the file cannot be written.
  void DoSaveLog(std::string_view msg);

  // The main thread's event loop (for working off pending events once in the
  // middle of a cycle).
  EventLoop& Loop() { return loop_; }

  // The message logged for an escaped error that carries no message text.
  static constexpr std::string_view kUnknownErrorMessage =
      "An unknown error ended the export cycle.";

  // ---- Components ----
  Timer Timer1;

  // The database components come with the database layer
  // (database/connection.h, database/query.h) and are built here, with their
  // settings, when it is linked:
  //   Connection Connquillamor;          (with TransReadOnly, TransReadWrite)
  //   Query TBPadrao, TBDatas, TBVendas, TBCompras, TBAtendimentos,
  //         TBMedicos, TBDatasAtendimento, TBVeltramonde;

 protected:
  // The body of one export cycle, between the timer steps and the cleanup.
  // Does nothing yet; the export cycle takes its place.
  virtual void ExportCycle();

  // The cycle's cleanup before Timer1 is enabled again: closes the seven
  // read queries and disconnects. Nothing to do until the database layer is
  // linked.
  virtual void CloseQueriesAndDisconnect();

  Platform& platform_;
  EventLoop& loop_;
  const ScheduleIntervals intervals_;
};

}  // namespace veltramonde
