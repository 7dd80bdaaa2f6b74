// The settings file the service shares with the host system ("Tarvesk.ini"),
// read the way the host system's own Windows programs read it.
//
// Reading rules: section and key names match without regard to case and
// without the blanks around them; a section's name runs from its "[" to the
// last "]" of its line; a NUL ends a value; blanks around a value are not
// part of it;
// a value enclosed in one pair of matching single or double quotes loses
// them; a value is at most 2047 characters (a longer one is cut); when the
// file, the section or the key is absent the default is returned; a key that
// is present with an empty value gives the empty text. The first occurrence
// of a section or a key wins; lines starting with ";" are comments; a line
// without "=" is not a key. A file with a UTF-16 byte-order mark is read as
// UTF-16; a file with the UTF-8 mark is read as UTF-8, a byte that is not
// UTF-8 becoming U+FFFD; a file without a mark is read as UTF-8 when it is
// valid UTF-8, otherwise as the ANSI code page (Windows-1252).
//
// Only a regular file (also reached through a symbolic link) of at most
// 1 MiB is read. A file that does not exist gives the defaults; one that
// exists but cannot be read (this user may not read it; a FIFO, a device, a
// directory or a larger file stands there) is a failure: the shop's
// settings are never silently replaced by the defaults.
//
// Nothing is cached: every call opens and reads the file afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace veltramonde {

// The settings file exists but cannot be read. The message names the file
// and the reason, and says what to do.
class SettingsFileUnreadable : public Error {
 public:
  SettingsFileUnreadable(const std::filesystem::path& file, const std::string& reason);
  // Why it cannot be read ("Permission denied", "it is not a regular file").
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The file named `name` in `directory`, matched without regard to case; a
// regular file is preferred to anything else of such a name. When nothing
// of such a name exists, returns directory / name.
std::filesystem::path FindSettingsFile(const std::filesystem::path& directory,
                                       std::string_view name = "Tarvesk.ini");

// One value of `file`, under the reading rules above: the default when the
// file, the section or the key is absent. Throws SettingsFileUnreadable when
// the file exists but cannot be read.
std::string ReadSetting(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view default_value);

// One line that sets a key: its value, under the reading rules above, and
// whether it stands in the first section of that name (the one ReadSetting
// reads; a later section of the same name is never read).
struct SettingOccurrence {
  std::string value;
  bool in_first_section = true;
};

// Every line of `file` that sets `key` in a section named `section`, in
// file order, in whichever section of that name: for a setting that must
// not be ambiguous. Empty when the file or the key is absent. Throws
// SettingsFileUnreadable when the file exists but cannot be read.
std::vector<SettingOccurrence> ReadEveryOccurrence(const std::filesystem::path& file,
                                                   std::string_view section, std::string_view key);

// Why `file` exists but cannot be read by this process; none when it can be
// read or does not exist. Reads it whole, as ReadSetting does. Never throws.
std::optional<std::string> WhySettingsFileUnreadable(const std::filesystem::path& file);

}  // namespace veltramonde
