/*
 * Keeps a list of file names as plain text, one a line, and reads it back through a filter.
 * Reading and filtering share one test: a line counts only if DayOfMovementFile finds a day in it.
 * File failures are rethrown as Error with context.
 */
#include "service/damaged_copies.h"

#include <regex>

#include "core/error.h"
#include "platform/file.h"

namespace veltramonde {
namespace {

// The largest file read: a few names, each under 100 bytes.
constexpr std::size_t kMaxFileSize = 64 * 1024;

}  // namespace

std::optional<CalendarDay> DayOfMovementFile(const std::string& name) {
  // The digits before the date run straight into its year, so the greedy [0-9]* backs off until
  // four remain: "...0001332024-03-06.xml" gives 2024-03-06.
  static const std::regex kName(
      "Movimentacao_Veltramonde_[0-9]*([0-9]{4}-[0-9]{2}-[0-9]{2})\\.xml");
  std::smatch match;
  CalendarDay day;
  if (!std::regex_match(name, match, kName) || !ParseIsoDate(match[1].str(), day)) {
    return std::nullopt;
  }
  return day;
}

std::vector<std::string> ReadDamagedCopies(const std::filesystem::path& file) {
  // Only a missing file means an empty list; a link must fail below instead.
  if (KindOf(file) == FileKind::kAbsent) return {};
  std::string text(kMaxFileSize, '\0');
  try {
    FileHandle in = OpenForReading(file);
    text.resize(in.ReadFull(text.data(), text.size()));
  } catch (const FileError& error) {
    throw Error("Cannot read the list of the receiver's damaged copies: " +
                std::string(error.what()));
  }
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline still counts; `at` then passes the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (DayOfMovementFile(line)) names.push_back(line);
    at = end + 1;
  }
  return names;
}

void WriteDamagedCopies(const std::filesystem::path& file, const std::vector<std::string>& names) {
  if (names.empty()) {
    // An absent file is already the wanted result.
    if (KindOf(file) == FileKind::kAbsent || RemoveRegularFile(file)) return;
    throw Error("Cannot remove the list of the receiver's damaged copies \"" + file.string() +
                "\": it is " + KindName(KindOf(file)) + ", not a regular file");
  }
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  try {
    ReplaceFileContents(file, text, /*flush=*/true);
  } catch (const FileError& error) {
    throw Error("Cannot write the list of the receiver's damaged copies: " +
                std::string(error.what()));
  }
}

}  // namespace veltramonde
