#include "platform/service_host.h"

#include <cstdint>
#include <thread>

namespace veltramonde {

ServiceHost::ServiceHost(EventLoop& loop, ControlRequests& requests, Notifier notify,
                         std::chrono::milliseconds heartbeat)
    : loop_(loop), requests_(requests), notify_(std::move(notify)), heartbeat_(heartbeat) {}

std::string ServiceHost::StatusLine() const {
  if (!status_line_) return "Running";
  try {
    return status_line_();
  } catch (const std::exception&) {
    return "Running";
  }
}

bool ServiceHost::Run(const std::function<void(ServiceHost&)>& execute) {
  // The loop's own heartbeat: it beats only while no event holds the loop.
  Timer heartbeat(loop_, static_cast<std::uint32_t>(heartbeat_.count()),
                  [this] { notify_("WATCHDOG=1"); });
  if (heartbeat_.count() > 0) heartbeat.SetEnabled(true);
  notify_("READY=1\nSTATUS=" + StatusLine());
  bool ok = true;
  std::thread control([&] {
    try {
      execute(*this);
    } catch (const std::exception& error) {
      ok = false;
      ReportHostFailure(error.what());
    } catch (...) {
      ok = false;
      ReportHostFailure("The service's control thread failed with an unknown error.");
    }
    if (!ok) notify_("STOPPING=1");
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
          ReportHostNotice("SIGHUP: this service runs no cycle on request.");
        } else if (cycle_now()) {
          ReportHostNotice("SIGHUP: an export cycle starts now.");
        } else {
          ReportHostNotice("SIGHUP: an export cycle is running; no second one starts.");
        }
        break;
      case ControlRequest::kPause:
        notify_("STATUS=Paused");
        break;
      case ControlRequest::kContinue:
        notify_("STATUS=" + StatusLine());
        break;
      case ControlRequest::kStop:
        notify_("STOPPING=1");
        return;
    }
  }
}

}  // namespace veltramonde
