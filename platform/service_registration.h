// The program as the system's service: registered with the service manager
// so that it starts with the computer (a systemd unit on Debian, see
// posix/systemd_unit.h; a service of the service control manager on
// Windows), and told whether that manager started it.
#pragma once

#include <filesystem>
#include <optional>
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

// What is said when the program, started without arguments, was not started
// by the service manager and so does not run as the service.
struct NotStartedAsService {
  std::string host_failure;  // the one entry for the system's log
  std::string for_operator;  // for standard error, with what to do instead
};

// None when the service manager started this process as the service.
std::optional<NotStartedAsService> WhyNotStartedAsService();

}  // namespace veltramonde
