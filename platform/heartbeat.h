// The service's heartbeat for the service manager's watchdog.
//
// On Debian, under a unit with WatchdogSec=, systemd restarts the service
// when no heartbeat ("WATCHDOG=1") has arrived within that time; Windows
// has no such watchdog. The service host reports one from the event loop
// while the loop is free (a timer of its own), so a cycle that hangs stops
// the heartbeat and is restarted. Work that may
// legitimately run long inside one event (the walk over the pairs of a
// period, an upload) calls Heartbeat() as it goes, so that a cycle that
// makes progress is never taken for a hung one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace veltramonde {

// Tells the watchdog that the service is alive. Cheap and rate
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
  using Sender = std::function<void()>;

  // Calls `beat` at most once per `interval`; an interval of zero never
  // calls it.
  HeartbeatPacer(std::chrono::milliseconds interval, Sender beat);

  // Sends a beat unless one went out less than an interval before `now`.
  // Returns whether it sent one.
  bool Beat(Clock::time_point now);

  std::chrono::milliseconds Interval() const { return interval_; }

 private:
  const std::chrono::milliseconds interval_;
  const Sender send_;
  std::mutex mutex_;
  bool sent_ = false;
  Clock::time_point last_{};
};

// The process's pacer, which Heartbeat() beats: half of systemd's watchdog
// period on Debian, reported as alive to SystemServiceManager(); none (an
// interval of zero) on Windows. Platform-specific.
HeartbeatPacer& ProcessHeartbeatPacer();

}  // namespace veltramonde
