#include "platform/heartbeat.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace veltramonde {
namespace {

// The process's pacer, set up from systemd's WATCHDOG_USEC on first use.
HeartbeatPacer& ProcessPacer() {
  static HeartbeatPacer pacer(
      [] {
        std::uint64_t microseconds = 0;
        if (sd_watchdog_enabled(0, &microseconds) <= 0) return std::chrono::milliseconds(0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::microseconds(microseconds)) /
               2;
      }(),
      [](const std::string& state) { sd_notify(0, state.c_str()); });
  return pacer;
}

}  // namespace

HeartbeatPacer::HeartbeatPacer(std::chrono::milliseconds interval, Notifier notify)
    : interval_(interval), notify_(std::move(notify)) {}

bool HeartbeatPacer::Beat(Clock::time_point now) {
  if (interval_.count() <= 0) return false;
  {
    std::lock_guard lock(mutex_);
    if (sent_ && now - last_ < interval_) return false;
    sent_ = true;
    last_ = now;
  }
  notify_("WATCHDOG=1");
  return true;
}

void Heartbeat() {
  try {
    ProcessPacer().Beat(HeartbeatPacer::Clock::now());
  } catch (...) {
    // A heartbeat that cannot be sent is one systemd will miss; nothing to add.
  }
}

std::chrono::milliseconds HeartbeatInterval() { return ProcessPacer().Interval(); }

}  // namespace veltramonde
