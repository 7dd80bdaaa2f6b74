// The files the service keeps beside its executable, named in one place:
// the program, the Debian package's purge and the Windows uninstaller must
// agree on them (their tests compare their lists with this one).
//
//   Tarvesk.ini                   the settings, the shop's (never written)
//   Veltramonde.log               the log
//   Veltramonde.log.lock          its lock
//   Veltramonde.lock              the cycle lock
//   Veltramonde.status            the status file
//   Veltramonde.damaged           the receiver's copies that may be damaged
//   Movimentacao_Veltramonde_<tax number digits><YYYY-MM-DD>.xml
//                                 a movement document, deleted after its upload
//   <one of the last four>.<process id>.tmp, Veltramonde.log.<6 letters>.tmp
//                                 a file being written, renamed into place
//                                 (left only by a process that was killed)
#pragma once

#include <optional>
#include <string_view>

namespace veltramonde::service_files {

inline constexpr std::string_view kSettings = "Tarvesk.ini";
inline constexpr std::string_view kLog = "Veltramonde.log";
inline constexpr std::string_view kLogLock = "Veltramonde.log.lock";
inline constexpr std::string_view kCycleLock = "Veltramonde.lock";
inline constexpr std::string_view kStatus = "Veltramonde.status";
inline constexpr std::string_view kDamagedCopies = "Veltramonde.damaged";
inline constexpr std::string_view kMovementPrefix = "Movimentacao_Veltramonde_";

// What the service writes beside its executable.
enum class Kind { kLog, kLogLock, kCycleLock, kStatus, kDamagedCopies, kMovement, kTemporary };

// The kind of the file named `name` (a bare file name) that the service
// wrote, or nothing for a name it never writes: the settings, and whatever
// the operator put there (a document written with -export under a name of
// their own, a copy of the log).
std::optional<Kind> Parse(std::string_view name);

}  // namespace veltramonde::service_files
