#include "platform/heartbeat.h"

namespace veltramonde {

// No watchdog watches a Windows service: the pacer never beats.
HeartbeatPacer& ProcessHeartbeatPacer() {
  static HeartbeatPacer pacer(std::chrono::milliseconds(0), [] {});
  return pacer;
}

}  // namespace veltramonde
