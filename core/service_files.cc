/*
 * Classifies a bare file name by its text alone, without touching the disk. Whole names are
 * compared first, then the movement pattern, and last the temporary forms, whose front part must
 * itself be one of a few permanent names. A name that fits nowhere yields no kind.
 */
#include "core/service_files.h"

#include <algorithm>

namespace veltramonde::service_files {
namespace {

bool AllOf(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "<digits>YYYY-MM-DD.xml" after the prefix (the day's form only, not its
// validity: a cycle's name is never another).
bool IsMovementName(std::string_view name) {
  if (!name.starts_with(kMovementPrefix) || !name.ends_with(".xml")) return false;
  name.remove_prefix(kMovementPrefix.size());
  name.remove_suffix(4);
  // The length is tested first because size() - 10 would wrap around on a shorter name and make
  // substr throw.
  if (name.size() < 10 || !AllOf(name, [](char c) { return IsDigit(c) || c == '-'; })) return false;
  const std::string_view day = name.substr(name.size() - 10);
  // Tax number and year run together, so the day is counted from the end: 123456780001952024-01-31
  // splits into 12345678000195 and 2024-01-31. Having no digits before the day also passes.
  return day[4] == '-' && day[7] == '-' && AllOf(name.substr(0, name.size() - 10), IsDigit) &&
         AllOf(day.substr(0, 4), IsDigit) && AllOf(day.substr(5, 2), IsDigit) &&
         AllOf(day.substr(8, 2), IsDigit);
}

}  // namespace

std::optional<Kind> Parse(std::string_view name) {
  if (name == kLog) return Kind::kLog;
  if (name == kLogLock) return Kind::kLogLock;
  if (name == kCycleLock) return Kind::kCycleLock;
  if (name == kStatus) return Kind::kStatus;
  if (name == kDamagedCopies) return Kind::kDamagedCopies;
  if (IsMovementName(name)) return Kind::kMovement;
  // "<file>.<process id>.tmp" (ReplaceFileContents and the movement file),
  // or "Veltramonde.log.<6 letters or digits>.tmp" (the log's rewrite).
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  const std::size_t dot = name.rfind('.');
  // An empty middle, as in Veltramonde.status..tmp, must stop here, since AllOf holds for empty
  // text.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string_view file = name.substr(0, dot);
  const std::string_view middle = name.substr(dot + 1);
  if (AllOf(middle, IsDigit) && middle.size() <= 18 &&
      (file == kStatus || file == kDamagedCopies || IsMovementName(file))) {
    return Kind::kTemporary;
  }
  if (file == kLog && middle.size() == 6 && AllOf(middle, IsLetterOrDigit)) return Kind::kTemporary;
  return std::nullopt;
}

}  // namespace veltramonde::service_files
