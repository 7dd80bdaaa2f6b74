#include "settings/settings_file.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "platform/codepage.h"
#include "platform/file.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// The longest value: the 2048-character buffer of the Windows call less its
// terminating zero, counted in UTF-16 code units as Windows counts them.
constexpr size_t kMaxValueUnits = 2047;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lower case for comparing names: ASCII letters and the capitals of the
// Latin-1 range (U+00C0 to U+00DE, but U+00D7), which is as far as the
// names in the host system's settings go.
std::string FoldCase(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      folded += static_cast<char>(c + ('a' - 'A'));
    } else if (c == 0xC3 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      // U+00C0..U+00DE are C3 80..C3 9E; U+00D7 (multiplication sign) is C3 97.
      if (next >= 0x80 && next <= 0x9E && next != 0x97) next += 0x20;
      folded += static_cast<char>(c);
      folded += static_cast<char>(next);
      ++i;
    } else {
      folded += static_cast<char>(c);
    }
  }
  return folded;
}

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The largest settings file read; a larger one cannot be read. The host
// system's file holds a few dozen lines.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The bytes of `file` when it is a regular file (also through a symbolic
// link) of at most kMaxFileBytes; nothing when no file exists there. Throws
// SettingsFileUnreadable for anything else. Never blocks on a FIFO or a
// device.
std::optional<std::string> ReadRegularFile(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (!error && status.type() != fs::file_type::regular) {
    throw SettingsFileUnreadable(file, "it is not a regular file");
  }
  try {
    FileHandle in = OpenForReadingFollowingLinks(file);
    const auto larger = [&] { return SettingsFileUnreadable(file, "it is larger than 1 MiB"); };
    if (in.Size() > kMaxFileBytes) throw larger();
    std::string bytes;
    char buffer[16384];
    while (const std::size_t n = in.ReadSome(buffer, sizeof buffer)) {
      if (bytes.size() + n > kMaxFileBytes) throw larger();
      bytes.append(buffer, n);
    }
    return bytes;
  } catch (const FileError& failure) {
    // Gone meanwhile: as absent as if it had never been there.
    if (fs::status(file, error).type() == fs::file_type::not_found) return std::nullopt;
    throw SettingsFileUnreadable(file, failure.Reason());
  }
}

// The file's text as UTF-8: UTF-16 when it starts with a UTF-16 byte-order
// mark; UTF-8 when it starts with the UTF-8 mark (a byte that is not UTF-8
// then becomes U+FFFD, the rest of the text stays as it is); without a mark,
// UTF-8 when it is valid UTF-8, otherwise the ANSI code page. Nothing when
// no file exists; throws SettingsFileUnreadable when it cannot be read.
std::optional<std::string> ReadText(const fs::path& file) {
  const std::optional<std::string> bytes = ReadRegularFile(file);
  if (!bytes) return std::nullopt;
  try {
    std::string_view view = *bytes;
    if (view.starts_with("\xFF\xFE")) return codepage::Utf16ToUtf8(view.substr(2), false);
    if (view.starts_with("\xFE\xFF")) return codepage::Utf16ToUtf8(view.substr(2), true);
    if (view.starts_with("\xEF\xBB\xBF")) return codepage::SanitizeUtf8(view.substr(3));
    if (codepage::SanitizeUtf8(view) == view) return std::string(view);
    return codepage::AnsiToUtf8(view);
  } catch (const std::exception& failure) {
    throw SettingsFileUnreadable(file, failure.what());
  }
}

// `value` cut to at most kMaxValueUnits UTF-16 code units, never inside a
// character.
std::string CutToMaxLength(std::string_view value) {
  size_t units = 0;
  size_t i = 0;
  while (i < value.size()) {
    // The value is valid UTF-8 (ReadText made it so).
    const size_t length = std::max<size_t>(codepage::Utf8SequenceLength(static_cast<unsigned char>(value[i])), 1);
    const size_t char_units = length == 4 ? 2 : 1;
    if (units + char_units > kMaxValueUnits) break;
    units += char_units;
    i += length;
  }
  return std::string(value.substr(0, std::min(i, value.size())));
}

// A value as the Windows call returns it: ended by its first NUL, blanks
// around it removed, one pair of matching quotes around it removed, then cut
// to the longest length.
std::string FinishValue(std::string_view value) {
  value = Trim(value.substr(0, value.find('\0')));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return CutToMaxLength(value);
}

}  // namespace

SettingsFileUnreadable::SettingsFileUnreadable(const fs::path& file, const std::string& reason)
    : Error("The settings file \"" + file.string() + "\" exists but cannot be read (" + reason +
            "): the service does not put default settings in the place of the shop's. Make it "
            "a regular file that the service's user may read."),
      reason_(reason) {}

fs::path FindSettingsFile(const fs::path& directory, std::string_view name) {
  fs::path exact = directory / name;
  std::error_code error;
  if (fs::is_regular_file(exact, error)) return exact;

  // Among several names that differ only in case, the first in name order,
  // a regular file before anything else.
  std::optional<fs::path> regular;
  std::optional<fs::path> other;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::string candidate = it->path().filename().string();
    if (!SameFileName(candidate, name)) continue;
    std::error_code type_error;
    std::optional<fs::path>& found = fs::is_regular_file(it->path(), type_error) ? regular : other;
    if (!found || it->path().filename() < found->filename()) found = it->path();
  }
  if (regular) return *regular;
  return other.value_or(exact);
}

namespace {

// Calls `found(occurrence)` for each line of `text` that sets `key` in a
// section named `section` (any of them, in file order); stops when it
// returns false.
template <typename Found>
void ForEachOccurrence(std::string_view text, std::string_view section, std::string_view key,
                       Found found) {
  const std::string wanted_section = FoldCase(Trim(section));
  const std::string wanted_key = FoldCase(Trim(key));
  int sections_seen = 0;
  bool in_section = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // The name runs to the last "]" of the line.
      size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;  // not a section header
      in_section = FoldCase(Trim(line.substr(1, close - 1))) == wanted_section;
      if (in_section) ++sections_seen;
      continue;
    }
    if (!in_section) continue;

    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;  // not a key
    if (FoldCase(Trim(line.substr(0, equals))) != wanted_key) continue;
    if (!found(SettingOccurrence{FinishValue(line.substr(equals + 1)), sections_seen == 1})) return;
  }
}

}  // namespace

std::string ReadSetting(const fs::path& file, std::string_view section, std::string_view key,
                        std::string_view default_value) {
  const std::optional<std::string> text = ReadText(file);
  std::string value(default_value);
  if (!text) return value;
  // The first line of the key in the first section of that name.
  ForEachOccurrence(*text, section, key, [&](const SettingOccurrence& occurrence) {
    if (!occurrence.in_first_section) return false;
    value = occurrence.value;
    return false;
  });
  return value;
}

std::vector<SettingOccurrence> ReadEveryOccurrence(const fs::path& file, std::string_view section,
                                                   std::string_view key) {
  const std::optional<std::string> text = ReadText(file);
  std::vector<SettingOccurrence> occurrences;
  if (!text) return occurrences;
  ForEachOccurrence(*text, section, key, [&](const SettingOccurrence& occurrence) {
    occurrences.push_back(occurrence);
    return true;
  });
  return occurrences;
}

std::optional<std::string> WhySettingsFileUnreadable(const fs::path& file) {
  try {
    ReadText(file);
    return std::nullopt;
  } catch (const SettingsFileUnreadable& unreadable) {
    return unreadable.Reason();
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

}  // namespace veltramonde
