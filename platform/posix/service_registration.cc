#include "platform/service_registration.h"

#include <cstdlib>

#include "core/service_identity.h"
#include "platform/posix/systemd_unit.h"

namespace veltramonde {

std::string InstallService(const std::filesystem::path& executable) {
  return InstallUnit(executable, DefaultUnitLocation());
}

std::string UninstallService() { return UninstallUnit(DefaultUnitLocation()); }

// systemd names its notification socket to a service of Type=notify.
std::optional<NotStartedAsService> WhyNotStartedAsService() {
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket != nullptr && *notify_socket != '\0') return std::nullopt;
  return NotStartedAsService{
      std::string(kServiceName) + " was started without systemd; it did not run.",
      "not started by systemd (NOTIFY_SOCKET is not set); run it with systemd, or use -run / "
      "-once (see -help)."};
}

}  // namespace veltramonde
