// Registering the service with systemd and removing it: the unit file
// "SrvVeltramonde.service" (started at boot, Type=notify, the executable's
// full path without arguments), enabled and disabled with systemctl.
//
// Both refuse, changing nothing, when the unit already exists (install) or
// does not exist (remove).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltramonde {

inline constexpr std::string_view kUnitFileName = "SrvVeltramonde.service";

// Where the unit file goes and whether systemctl is called.
struct UnitLocation {
  std::filesystem::path directory;
  bool use_systemctl = false;
};

// /etc/systemd/system, or the directory named by the environment variable
// SYSTEMD_UNIT_PATH (its first entry). systemctl is called only where
// systemd runs (/run/systemd/system exists) and SYSTEMD_UNIT_PATH is unset.
UnitLocation DefaultUnitLocation();

// The unit file's text for `executable` (an absolute path). Throws Error
// for a path that a unit file cannot hold (a control character).
std::string UnitFileText(const std::filesystem::path& executable);

// Writes the unit file, then reloads systemd and enables the unit. Throws
// Error when the unit exists already or a step fails; a failed step takes
// back what was done.
void InstallService(const std::filesystem::path& executable, const UnitLocation& location);

// Disables the unit, removes the unit file and reloads systemd. Throws Error
// when there is no unit file or a step fails.
void UninstallService(const UnitLocation& location);

}  // namespace veltramonde
