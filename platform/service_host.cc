/*
 * Runs the event loop on the calling thread and the execute handler on a second one, where control
 * requests become state reports. Both threads report under one mutex and check one flag, so the
 * first report of stopping is the last the manager gets from here. The handler's end, by return or
 * by exception, asks the loop to quit, after which Run() joins the thread and returns.
 */
#include "platform/service_host.h"

#include <cstdint>
#include <thread>

namespace veltramonde {

ServiceHost::ServiceHost(EventLoop& loop, ControlRequests& requests, ServiceManager& manager,
                         std::chrono::milliseconds heartbeat)
    : loop_(loop), requests_(requests), manager_(manager), heartbeat_(heartbeat) {}

std::string ServiceHost::StatusLine() const {
  if (!status_line_) return "Running";
  try {
    return status_line_();
  } catch (const std::exception&) {
    return "Running";
  }
}

void ServiceHost::Report(ServiceState state) {
  // The line is made before the lock is taken, so a slow status callback does not hold up the
  // other thread's reports.
  const std::string line = state == ServiceState::kRunning  ? StatusLine()
                           : state == ServiceState::kPaused ? "Paused"
                                                            : "Stopping";
  std::lock_guard lock(report_mutex_);
  if (stopping_) return;  // the service ends; nothing changes that now
  stopping_ = state == ServiceState::kStopping;
  manager_.ReportState(state, line);
}

void ServiceHost::ReportAliveUnlessStopping() {
  std::lock_guard lock(report_mutex_);
  if (!stopping_) manager_.ReportAlive();
}

bool ServiceHost::Run(const std::function<void(ServiceHost&)>& execute) {
  // The loop's own heartbeat: it beats only while no event holds the loop.
  Timer heartbeat(loop_, static_cast<std::uint32_t>(heartbeat_.count()),
                  [this] { ReportAliveUnlessStopping(); });
  if (heartbeat_.count() > 0) heartbeat.SetEnabled(true);
  Report(ServiceState::kRunning);
  bool ok = true;
  // `ok` needs no lock: the control thread writes it, and Run() reads it only after the join.
  std::thread control([&] {
    // An exception that left the thread's function would end the process through std::terminate.
    try {
      execute(*this);
    } catch (const std::exception& error) {
      ok = false;
      ReportHostFailure(error.what());
    } catch (...) {
      ok = false;
      ReportHostFailure("The service's control thread failed with an unknown error.");
    }
    // A handler that threw may not have reported a stop; if it had, Report() drops this one.
    if (!ok) Report(ServiceState::kStopping);
    loop_.Quit();
  });
  loop_.Run();
  control.join();
  return ok;
}

void ServiceHost::ProcessRequests(const CycleRequest& cycle_now) {
  while (true) {
    switch (requests_.Wait()) {
      case ControlRequest::kCycleNow:
        if (!cycle_now) {
          ReportHostNotice("A cycle was requested now; this service runs none on request.");
        } else if (cycle_now()) {
          ReportHostNotice("A cycle was requested now: an export cycle starts.");
        } else {
          ReportHostNotice(
              "A cycle was requested now: an export cycle is running; no second one starts.");
        }
        break;
      case ControlRequest::kPause:
        Report(ServiceState::kPaused);
        break;
      case ControlRequest::kContinue:
        Report(ServiceState::kRunning);
        break;
      case ControlRequest::kStop:
        Report(ServiceState::kStopping);
        return;
    }
  }
}

}  // namespace veltramonde
