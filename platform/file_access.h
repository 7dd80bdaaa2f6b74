// Who may do what with the service's files, for the operator's checks:
// whether this process can replace a file the service keeps in its folder
// (the log and the status file are rewritten through a temporary file and a
// rename; the lock is opened again by every cycle), so that an operator
// learns before a cycle fails on it that a file belongs to someone else; and
// whether everyone may read the settings file, which holds passwords.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltramonde {

// How everyone may read `file` ("mode 644"), or none when only some
// users may, or when it cannot be examined. On Windows always none: the
// access rules of Windows files (their ACLs) are not examined, and the
// settings file's folder decides who reads it. Never throws.
std::optional<std::string> EveryoneMayRead(const std::filesystem::path& file);

// How everyone may change `file` ("mode 666"), or replace it through its
// folder ("its folder /x lets everyone replace it (mode 777)"); none when
// only some users may, or when it cannot be examined. For a file that
// decides whom the service trusts (the receiver's certificate
// authorities). On Windows always none, as for EveryoneMayRead. Never
// throws.
std::optional<std::string> EveryoneMayChange(const std::filesystem::path& file);

// Why this process could not replace `file` by renaming a new file over it,
// or none when it could, or when `file` does not exist. Never throws.
std::optional<std::string> WhyNotReplaceable(const std::filesystem::path& file);

}  // namespace veltramonde
