// The service's heartbeat for systemd's watchdog.
//
// Under a unit with WatchdogSec=, systemd restarts the service when no
// "WATCHDOG=1" has arrived within that time. The service host sends one
// from the event loop while the loop is free (a timer of its own), so a
// cycle that hangs stops the heartbeat and is restarted. Work that may
// legitimately run long inside one event (the walk over the pairs of a
// period, an upload) calls Heartbeat() as it goes, so that a cycle that
// makes progress is never taken for a hung one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace veltramonde {

// Tells systemd's watchdog that the service is alive. Cheap and rate
// limited: at most one notification per half watchdog period goes out,
// however often it is called. Does nothing when the process has no
// watchdog (systemd did not start it, or the unit has no WatchdogSec=).
// Thread-safe; never throws.
void Heartbeat();

// How often the event loop should beat: half the watchdog period, or zero
// when the process has no watchdog.
std::chrono::milliseconds HeartbeatInterval();

// The pacing behind Heartbeat(): one notification per interval at most.
// Thread-safe.
class HeartbeatPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Notifier = std::function<void(const std::string&)>;

  // Sends "WATCHDOG=1" through `notify` at most once per `interval`; an
  // interval of zero sends nothing.
  HeartbeatPacer(std::chrono::milliseconds interval, Notifier notify);

  // Sends a beat unless one went out less than an interval before `now`.
  // Returns whether it sent one.
  bool Beat(Clock::time_point now);

  std::chrono::milliseconds Interval() const { return interval_; }

 private:
  const std::chrono::milliseconds interval_;
  const Notifier notify_;
  std::mutex mutex_;
  bool sent_ = false;
  Clock::time_point last_{};
};

// The process's pacer, which Heartbeat() beats: systemd's watchdog on Linux,
// none (an interval of zero) on Windows. Platform-specific.
HeartbeatPacer& ProcessHeartbeatPacer();

}  // namespace veltramonde
