#include "service/UVeltramonde.h"

#include <string>

#include "database/host_queries.h"
#include "log/log_file.h"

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
      intervals_(intervals) {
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

void TSrvVeltramonde::Timer1Timer() {
  Timer1.SetEnabled(false);
  Timer1.SetInterval(intervals_.cycle);
  std::exception_ptr failure;
  try {
    ExportCycle();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    CloseQueriesAndDisconnect();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  Timer1.SetEnabled(true);
  if (failure) std::rethrow_exception(failure);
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
  AppendLogEntry(platform_.ExecutableDirectory(), platform_, msg);
}

}  // namespace veltramonde
