#include "platform/posix/systemd_unit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/service_identity.h"
#include "core/test_hooks.h"

extern char** environ;

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

std::string SystemError(int error_number) { return std::strerror(error_number); }

std::string UnitName() { return std::string(kUnitFileName); }

// Runs "systemctl <arguments>" (no shell), its output collected, and waits
// for it. Throws Error, with that output, when it cannot be started or does
// not succeed.
void Systemctl(const UnitLocation& location, std::vector<std::string> arguments) {
  if (location.root != "/") arguments.insert(arguments.begin(), "--root=" + location.root.string());
  arguments.insert(arguments.begin(), "systemctl");
  std::string command;
  for (const std::string& a : arguments) command += (command.empty() ? "" : " ") + a;
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    throw Error("Cannot run \"" + command + "\": " + SystemError(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(output[0]);
  if (rc != 0) {
    throw Error("Cannot run \"" + command + "\": " + SystemError(rc) +
                (rc == ENOENT ? " (systemctl is not installed)" : ""));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Error("Cannot wait for \"" + command + "\": " + SystemError(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    throw Error("\"" + command + "\" failed (status " + std::to_string(status) + ")" +
                (text.empty() ? "." : ": " + text));
  }
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

void RefuseControlCharacters(const std::string& path) {
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw Error("The executable's path cannot be written in a systemd unit: \"" + path + "\".");
    }
  }
}

// `path` as a word of a unit setting: specifiers (and, in a command,
// variables) escaped, in double quotes when it holds blanks, quotes or
// backslashes.
std::string UnitWord(const std::string& path, bool is_command) {
  RefuseControlCharacters(path);
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    switch (c) {
      case '%':
        escaped += "%%";
        break;
      case '$':
        escaped += is_command ? "$$" : "$";
        break;
      case '\\':
      case '"':
        escaped += '\\';
        escaped += c;
        quote = true;
        break;
      case ' ':
      case '\'':
      case ';':
        escaped += c;
        quote = true;
        break;
      default:
        escaped += c;
    }
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

// `path` as the whole value of a setting that takes one path (no quoting):
// only specifiers escaped.
std::string UnitPath(const std::string& path) {
  RefuseControlCharacters(path);
  std::string escaped;
  for (char c : path) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

// Writes `text` to a new file `path`; throws Error when it exists or
// cannot be written (a partly written file is removed).
void WriteNewFile(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Error("Cannot create the unit file " + path.string() + ": " + SystemError(errno));
  }
  std::string_view rest = text;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw Error("Cannot write the unit file " + path.string() + ": " + SystemError(error));
  }
}

void RefusePackageUnit(const UnitLocation& location) {
  const fs::path packaged = location.PackageUnitDirectory() / kUnitFileName;
  if (Exists(packaged)) {
    throw Error("The service SrvVeltramonde is installed by the package srvveltramonde (" +
                packaged.string() +
                "); manage it with systemctl, or remove the package with \"apt remove "
                "srvveltramonde\".");
  }
}

}  // namespace

fs::path UnitLocation::UnitDirectory() const { return root / "etc/systemd/system"; }

fs::path UnitLocation::PackageUnitDirectory() const { return root / "lib/systemd/system"; }

UnitLocation DefaultUnitLocation() {
  UnitLocation location;
  if (const std::optional<std::string> custom = test_hooks::Value(test_hooks::kSystemdRoot)) {
    location.root = *custom;
    location.manager_running = false;
    return location;
  }
  std::error_code error;
  location.manager_running = fs::is_directory("/run/systemd/system", error);
  return location;
}

std::string UnitFileText(const fs::path& executable, std::string_view account) {
  const std::string directory = executable.parent_path().string();
  std::string text =
      "[Unit]\n"
      "Description=" +
      std::string(kDisplayName) +
      "\n"
      "Documentation=man:srvveltramonde(8)\n"
      // The database usually lives on this computer, but may be elsewhere:
      // ordering only, no requirement. Debian 12's server and Debian 13's
      // are named apart; a unit that is not installed orders nothing, and
      // at shutdown the server then stops only after the service.
      "Wants=network-online.target\n"
      "After=network-online.target firebird3.0.service firebird4.0.service\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "NotifyAccess=main\n"
      "ExecStart=" +
      UnitWord(executable.string(), true) +
      "\n"
      // The settings file and the log sit beside the executable.
      "WorkingDirectory=" +
      UnitPath(directory) + "\n";
  if (!account.empty()) {
    text += "User=" + std::string(account) + "\nGroup=" + std::string(account) + "\n";
  }
  text +=
      // Whatever ends the process (SIGHUP included: it asks for a cycle and
      // ends nothing), systemd starts it again a minute later.
      "Restart=always\n"
      "RestartSec=60\n"
      // The event loop beats while it is free and long work inside a cycle
      // beats as it goes: a cycle silent this long has hung.
      "WatchdogSec=15min\n"
      // A stop lets a running export cycle finish its upload and register.
      "TimeoutStopSec=30min\n"
      "UMask=0027\n"
      "ProtectSystem=strict\n"
      "ReadWritePaths=" +
      UnitWord(directory, false) +
      "\n"
      "ProtectHome=yes\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "NoNewPrivileges=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallErrorNumber=EPERM\n"
      "CapabilityBoundingSet=\n"
      "RemoveIPC=yes\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

std::string InstallUnit(const fs::path& executable, const UnitLocation& location) {
  const fs::path unit = location.UnitDirectory() / kUnitFileName;
  const std::string text = UnitFileText(executable);
  RefusePackageUnit(location);
  if (Exists(unit)) {
    throw Error("The service SrvVeltramonde is already installed (" + unit.string() + " exists).");
  }
  WriteNewFile(unit, text);
  try {
    if (location.manager_running) Systemctl(location, {"daemon-reload"});
    Systemctl(location, {"enable", UnitName()});
  } catch (const Error& error) {
    ::unlink(unit.c_str());
    try {
      if (location.manager_running) Systemctl(location, {"daemon-reload"});
    } catch (const Error&) {
    }
    throw Error(std::string(error.what()) +
                " The unit could not be enabled; nothing was installed.");
  }
  std::string report = "Service SrvVeltramonde installed.\n  Unit file: " + unit.string() +
                       "\n  Enabled: yes, it starts at every boot.\n";
  if (location.manager_running) {
    report += "  It is not running yet; start it now with: systemctl start " + UnitName() + "\n";
  } else {
    report +=
        "  systemd is not running here, so the unit was enabled offline; it starts at the next "
        "boot under systemd (then, to start it at once: systemctl start " +
        UnitName() + ").\n";
  }
  return report;
}

std::string UninstallUnit(const UnitLocation& location) {
  const fs::path unit = location.UnitDirectory() / kUnitFileName;
  RefusePackageUnit(location);
  if (!Exists(unit)) {
    throw Error("The service SrvVeltramonde is not installed (" + unit.string() +
                " does not exist).");
  }
  Systemctl(location, {"disable", UnitName()});
  if (::unlink(unit.c_str()) != 0) {
    const int error = errno;
    try {
      Systemctl(location, {"enable", UnitName()});
    } catch (const Error&) {
    }
    throw Error("Cannot remove the unit file " + unit.string() + ": " + SystemError(error));
  }
  if (location.manager_running) Systemctl(location, {"daemon-reload"});
  std::string report =
      "Service SrvVeltramonde uninstalled.\n  Unit file removed: " + unit.string() +
      "\n  Enabled: no longer; it will not start at boot.\n";
  if (location.manager_running) {
    report += "  A service still running goes on until: systemctl stop " + UnitName() + "\n";
  }
  return report;
}

}  // namespace veltramonde
