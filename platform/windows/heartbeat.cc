// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/heartbeat.h"

namespace veltramonde {

// No watchdog to feed: the pacer never beats.
HeartbeatPacer& ProcessHeartbeatPacer() {
  static HeartbeatPacer pacer(std::chrono::milliseconds(0), [](const std::string&) {});
  return pacer;
}

}  // namespace veltramonde
