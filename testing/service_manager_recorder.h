// A service manager for tests: records every report the service host makes,
// in order, as short texts ("running: <line>", "paused", "stopping",
// "status: <line>", "alive"). Thread-safe.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_host.h"

namespace veltramonde {

class ServiceManagerRecorder final : public ServiceManager {
 public:
  void ReportState(ServiceState state, const std::string& status_line) override {
    switch (state) {
      case ServiceState::kRunning:
        Record("running: " + status_line);
        break;
      case ServiceState::kPaused:
        Record("paused");
        break;
      case ServiceState::kStopping:
        Record("stopping");
        break;
    }
  }
  void ReportStatusLine(const std::string& status_line) override {
    Record("status: " + status_line);
  }
  void ReportAlive() override { Record("alive"); }

  std::vector<std::string> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The reports other than "alive", which a watchdog's timing makes vary.
  std::vector<std::string> States() const {
    std::vector<std::string> states = Reports();
    std::erase(states, "alive");
    return states;
  }

  // Called with each report as it is recorded (on the reporting thread).
  void OnReport(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

 private:
  void Record(const std::string& report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    if (observer_) observer_(report);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
  std::function<void(const std::string&)> observer_;
};

}  // namespace veltramonde
