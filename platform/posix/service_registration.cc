/*
 * Installs and removes the service by passing the default unit location to the systemd unit
 * functions.
 */
#include "platform/service_registration.h"

#include "platform/posix/systemd_unit.h"

namespace veltramonde {

std::string InstallService(const std::filesystem::path& executable) {
  return InstallUnit(executable, DefaultUnitLocation());
}

std::string UninstallService() { return UninstallUnit(DefaultUnitLocation()); }

}  // namespace veltramonde
