// Whether this process can replace a file the service keeps in its folder
// (the log and the status file are rewritten through a temporary file and a
// rename; the lock is opened again by every cycle). Used to tell an operator,
// before a cycle fails on it, that a file belongs to someone else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltramonde {

// Why this process could not replace `file` by renaming a new file over it,
// or none when it could, or when `file` does not exist. Never throws.
std::optional<std::string> WhyNotReplaceable(const std::filesystem::path& file);

}  // namespace veltramonde
