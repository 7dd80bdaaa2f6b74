// The environment variables through which tests reach into the shipped
// program, all listed here and all named SRVVELTRAMONDE_TEST_*. Each lets a
// test watch or shorten what the program does; none is ever set by the
// package, the setup or the service manager, and with none set the program
// does what it does for a shop.
//
// | variable                           | what it does                                  |
// |------------------------------------|-----------------------------------------------|
// | SRVVELTRAMONDE_TEST_JOURNAL        | journal entries appended to this file instead |
// |                                    | of sent to the system's journal (journal.h)   |
// | SRVVELTRAMONDE_TEST_SYSLOG_SOCKET  | Debian: the host's own failures sent to this  |
// |                                    | datagram socket instead of /dev/log           |
// | SRVVELTRAMONDE_TEST_SYSTEMD_ROOT   | Debian: -INSTALL / -UNINSTALL work below this |
// |                                    | root, never with a running systemd            |
// | SRVVELTRAMONDE_TEST_SCHEDULE       | -run's schedule, "<first ms>,<cycle ms>",     |
// |                                    | each at most the real interval                |
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace veltramonde::test_hooks {

inline constexpr char kJournal[] = "SRVVELTRAMONDE_TEST_JOURNAL";
inline constexpr char kSyslogSocket[] = "SRVVELTRAMONDE_TEST_SYSLOG_SOCKET";
inline constexpr char kSystemdRoot[] = "SRVVELTRAMONDE_TEST_SYSTEMD_ROOT";
inline constexpr char kSchedule[] = "SRVVELTRAMONDE_TEST_SCHEDULE";

// The value of the hook `name`; none when it is unset or empty.
inline std::optional<std::string> Value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace veltramonde::test_hooks
