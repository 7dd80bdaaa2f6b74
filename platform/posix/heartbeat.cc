#include "platform/heartbeat.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

#include "platform/service_host.h"

namespace veltramonde {

// Set up from systemd's WATCHDOG_USEC on first use: half of it.
HeartbeatPacer& ProcessHeartbeatPacer() {
  static HeartbeatPacer pacer(
      [] {
        std::uint64_t microseconds = 0;
        if (sd_watchdog_enabled(0, &microseconds) <= 0) return std::chrono::milliseconds(0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::microseconds(microseconds)) /
               2;
      }(),
      [] { SystemServiceManager().ReportAlive(); });
  return pacer;
}

}  // namespace veltramonde
