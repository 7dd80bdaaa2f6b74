// The program registered with the system's service manager, so that it
// starts with the computer: a systemd unit on Debian (see
// posix/systemd_unit.h), a service of the service control manager on
// Windows.
#pragma once

#include <filesystem>
#include <string>

namespace veltramonde {

// Registers `executable` (a full path, run without arguments) as the service
// "SrvVeltramonde", started at boot. Returns what to tell the operator
// (what was done, how to start it). Throws Error, changing nothing, when it
// is already registered or cannot be.
std::string InstallService(const std::filesystem::path& executable);

// Removes the registration; returns what to tell the operator. Throws
// Error, changing nothing, when there is none or it cannot be removed.
std::string UninstallService();

}  // namespace veltramonde
