/*
 * DefaultJournal picks a file when the test hook names one and the system's journal otherwise; the
 * file journal adds the identifier with SentFields, renders the entry with ExportFormat and
 * appends it.
 */
#include "platform/journal.h"

#include <optional>

#include "core/test_hooks.h"

#include <cstdlib>
#include <fstream>

namespace veltramonde {
namespace {

class FileJournal : public Journal {
 public:
  explicit FileJournal(std::string path) : path_(std::move(path)) {}
  void Send(int priority, const std::string& message,
            const std::vector<JournalField>& fields) override {
    // Binary mode keeps "\n" one byte on Windows too; a file that cannot be opened drops the entry
    // without an exception.
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << ExportFormat(priority, message, SentFields(fields));
  }

 private:
  const std::string path_;
};

// A line break kept in a value would start a new field or end the entry early; "a\r\nb" becomes
// "a", two blanks, "b".
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::vector<JournalField> SentFields(const std::vector<JournalField>& fields) {
  std::vector<JournalField> sent = fields;
  sent.emplace_back("SYSLOG_IDENTIFIER", kSyslogIdentifier);
  return sent;
}

std::string ExportFormat(int priority, const std::string& message,
                         const std::vector<JournalField>& fields) {
  std::string text =
      "PRIORITY=" + std::to_string(priority) + "\nMESSAGE=" + OneLine(message) + "\n";
  for (const auto& [name, value] : fields) text += name + "=" + OneLine(value) + "\n";
  return text + "\n";
}

std::unique_ptr<Journal> DefaultJournal() {
  if (const std::optional<std::string> file = test_hooks::Value(test_hooks::kJournal)) {
    return std::make_unique<FileJournal>(*file);
  }
  return SystemJournal();
}

}  // namespace veltramonde
