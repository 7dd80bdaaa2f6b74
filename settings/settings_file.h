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
// 1 MiB is read; anything else (a FIFO, a device, a directory, a larger
// file) counts as an absent file.
//
// Nothing is cached: every call opens and reads the file afresh.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltramonde {

// The file named `name` in `directory`, matched without regard to case.
// When no such file exists, returns directory / name.
std::filesystem::path FindSettingsFile(const std::filesystem::path& directory,
                                       std::string_view name = "Tarvesk.ini");

// One value of `file`, under the reading rules above. Never throws for an
// absent or unreadable file: the default applies.
std::string ReadSetting(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view default_value);

}  // namespace veltramonde
