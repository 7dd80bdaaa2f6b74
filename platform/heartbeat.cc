#include "platform/heartbeat.h"

namespace veltramonde {
HeartbeatPacer::HeartbeatPacer(std::chrono::milliseconds interval, Sender beat)
    : interval_(interval), send_(std::move(beat)) {}

bool HeartbeatPacer::Beat(Clock::time_point now) {
  if (interval_.count() <= 0) return false;
  {
    std::lock_guard lock(mutex_);
    if (sent_ && now - last_ < interval_) return false;
    sent_ = true;
    last_ = now;
  }
  send_();
  return true;
}

void Heartbeat() {
  try {
    ProcessHeartbeatPacer().Beat(HeartbeatPacer::Clock::now());
  } catch (...) {
    // A heartbeat that cannot be sent is one systemd will miss; nothing to add.
  }
}

std::chrono::milliseconds HeartbeatInterval() { return ProcessHeartbeatPacer().Interval(); }

}  // namespace veltramonde
