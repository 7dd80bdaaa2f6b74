// Registering the service with systemd and removing it: the unit file
// "SrvVeltramonde.service" (Type=notify, the executable's full path without
// arguments, started at boot, restarted when it ends or stops answering the
// watchdog, confined to the executable's directory), enabled and disabled
// with systemctl.
//
// The same text serves the Debian package (with User=/Group= veltramonde)
// and the -INSTALL switch (without: the service then runs as root, as the
// system account would).
//
// Both commands refuse, changing nothing, when the unit already exists
// (install) or does not exist (remove), and when the package owns the unit.
// Enabling works whether or not systemd runs here (systemctl enable needs
// no running manager); a step that fails takes back what was done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltramonde {

inline constexpr std::string_view kUnitFileName = "SrvVeltramonde.service";

// The system account of the Debian package, which owns what the service
// writes.
inline constexpr std::string_view kPackageAccount = "veltramonde";

// Where the unit goes and how it is enabled.
struct UnitLocation {
  // The root of the file tree the unit is installed into: "/" for this
  // machine, or a scratch tree (tests, image building), where systemctl
  // enables it offline (systemctl --root).
  std::filesystem::path root = "/";
  // Whether systemd runs here as the service manager; then it is reloaded
  // after the unit file is written or removed.
  bool manager_running = false;

  // ROOT/etc/systemd/system: where -INSTALL writes the unit.
  std::filesystem::path UnitDirectory() const;
  // ROOT/lib/systemd/system: where the package installs it.
  std::filesystem::path PackageUnitDirectory() const;
};

// This machine, or the root named by the test hook
// SRVVELTRAMONDE_TEST_SYSTEMD_ROOT (core/test_hooks.h; never with a running
// manager). systemd runs
// here when /run/systemd/system exists.
UnitLocation DefaultUnitLocation();

// The unit file's text for `executable` (an absolute path); with a
// non-empty `account`, the service runs as that user and group. Throws
// Error for a path that a unit file cannot hold (a control character).
std::string UnitFileText(const std::filesystem::path& executable, std::string_view account = {});

// Writes the unit file (without an account), enables it and reloads a
// running systemd. Returns what the operator is told: the unit's path, that
// it is enabled (and starts at boot), and the command that starts it now.
// Throws Error when the unit exists already or a step fails (systemctl
// missing, say); a failed step takes back what was done.
std::string InstallUnit(const std::filesystem::path& executable, const UnitLocation& location);

// Disables the unit, removes the unit file and reloads a running systemd.
// Returns what the operator is told: what was removed, and the command that
// stops a service still running. Throws Error when there is no unit file
// of -INSTALL's or a step fails.
std::string UninstallUnit(const UnitLocation& location);

}  // namespace veltramonde
