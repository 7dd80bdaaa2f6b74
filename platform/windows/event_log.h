// The Windows application event log, through the program's own source
// "SrvVeltramonde": its message table (platform/windows/messages.mc, inside
// the executable) shows each entry's text as written. -INSTALL registers
// the source, -UNINSTALL removes it; an entry written without it still
// carries its text.
#pragma once

#include <filesystem>
#include <string>

namespace veltramonde::windows {

enum class EventType { kError, kWarning, kInformation };

// Writes one entry. Never throws; an entry that cannot be written is dropped.
void WriteEvent(EventType type, const std::string& text);

// Registers the source, its message table in `executable`. Throws Error.
void RegisterEventLogSource(const std::filesystem::path& executable);

// Removes the source's registration, if there is one. Never throws.
void UnregisterEventLogSource();

}  // namespace veltramonde::windows
