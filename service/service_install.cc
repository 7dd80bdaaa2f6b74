/*
 * Writes a systemd unit file for a given executable and drives systemctl so that systemd takes it
 * up, and does the reverse to remove it. A UnitLocation tells both directions which directory to
 * work in and whether systemctl is called at all. Failures travel as Error; install and uninstall
 * undo what they can before they report one. No state is kept between calls: the unit file on disk
 * is what tells installed from not installed.
 */
#include "service/service_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "service/service_identity.h"

extern char** environ;

namespace veltramonde {
namespace {

std::string SystemError(int error_number) { return std::strerror(error_number); }

// Runs "systemctl <arguments>" (no shell) and waits for it. Throws Error
// when it cannot be started or does not succeed.
void Systemctl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "systemctl");
  // argv points into the strings of arguments, which must therefore stay unchanged until the
  // spawn; the null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string command;
  for (const std::string& a : arguments) command += (command.empty() ? "" : " ") + a;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) throw Error("Cannot run \"" + command + "\": " + SystemError(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Error("Cannot wait for \"" + command + "\": " + SystemError(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number shown is the raw wait status: on Linux, exit code 1 reads as 256.
    throw Error("\"" + command + "\" failed (status " + std::to_string(status) + ").");
  }
}

// Links are not followed, so a dangling link counts as a unit. So does a path whose state cannot
// be read, as its type is then none, and an install refuses.
bool UnitExists(const std::filesystem::path& unit) {
  std::error_code error;
  return std::filesystem::symlink_status(unit, error).type() !=
         std::filesystem::file_type::not_found;
}

// The executable path as the first word of ExecStart: specifiers and
// variables escaped, quoted when it holds blanks, quotes or backslashes.
std::string ExecStartPath(const std::string& path) {
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    // Without the cast, a signed char would make the bytes of UTF-8 letters negative, and they
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw Error("The executable's path cannot be written in a systemd unit: \"" + path + "\".");
    }
    switch (c) {
      case '%':
        escaped += "%%";
        break;
      case '$':
        escaped += "$$";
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

}  // namespace

UnitLocation DefaultUnitLocation() {
  UnitLocation location;
  const char* custom = std::getenv("SYSTEMD_UNIT_PATH");
  // An empty value counts as unset.
  if (custom != nullptr && *custom != '\0') {
    std::string first(custom);
    first = first.substr(0, first.find(':'));
    location.directory = first;
    location.use_systemctl = false;
    return location;
  }
  location.directory = "/etc/systemd/system";
  std::error_code error;
  // With an error code, a missing directory gives false instead of an exception.
  location.use_systemctl = std::filesystem::is_directory("/run/systemd/system", error);
  return location;
}

std::string UnitFileText(const std::filesystem::path& executable) {
  return "[Unit]\n"
         "Description=" +
         std::string(kDisplayName) +
         "\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         ExecStartPath(executable.string()) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=60\n"
         // A stop lets a running export cycle finish its upload and register.
         "TimeoutStopSec=30min\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void InstallService(const std::filesystem::path& executable, const UnitLocation& location) {
  const std::filesystem::path unit = location.directory / kUnitFileName;
  // Built before the disk is touched, so a path that cannot be written in a unit leaves nothing
  // behind.
  const std::string text = UnitFileText(executable);
  if (UnitExists(unit)) {
    throw Error("The service SrvVeltramonde is already installed (" + unit.string() + " exists).");
  }
  // O_EXCL makes the creation itself fail if a file or link appeared since the check above, so
  // nothing is overwritten.
  const int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw Error("Cannot create the unit file " + unit.string() + ": " + SystemError(errno));
  }
  std::string_view rest = text;
  int error = 0;
  // write may take only part of the text; what it took is dropped from the front and the rest is
  // tried again, also after EINTR.
  while (!rest.empty() && error == 0) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<size_t>(n));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // close can report a write that failed late; an earlier error is kept, being the first cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(unit.c_str());
    throw Error("Cannot write the unit file " + unit.string() + ": " + SystemError(error));
  }
  if (!location.use_systemctl) return;
  try {
    Systemctl({"daemon-reload"});
    Systemctl({"enable", std::string(kUnitFileName)});
  } catch (const Error&) {
    ::unlink(unit.c_str());
    // systemd may have loaded the unit already, so it reads its files again without it. A failure
    // here is dropped, so that the first error is the one rethrown.
    try {
      Systemctl({"daemon-reload"});
    } catch (const Error&) {
    }
    throw;
  }
}

void UninstallService(const UnitLocation& location) {
  const std::filesystem::path unit = location.directory / kUnitFileName;
  if (!UnitExists(unit)) {
    throw Error("The service SrvVeltramonde is not installed (" + unit.string() +
                " does not exist).");
  }
  // Disabled while the unit file is still there, as systemctl reads its [Install] section.
  if (location.use_systemctl) Systemctl({"disable", std::string(kUnitFileName)});
  if (::unlink(unit.c_str()) != 0) {
    // Copied at once, since the systemctl call below can change errno.
    const int error = errno;
    if (location.use_systemctl) {
      try {
        Systemctl({"enable", std::string(kUnitFileName)});
      } catch (const Error&) {
      }
    }
    throw Error("Cannot remove the unit file " + unit.string() + ": " + SystemError(error));
  }
  if (location.use_systemctl) Systemctl({"daemon-reload"});
}

}  // namespace veltramonde
