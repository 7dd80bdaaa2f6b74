#include "platform/journal.h"

#include <sys/uio.h>

// Without this, sd_journal_sendv() adds CODE_FILE= with the path this file
// had on the machine that built it (and CODE_LINE=, CODE_FUNC=) to every
// entry: of no use to anyone reading the journal, and the build machine's
// paths do not belong on a pharmacy's server.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <fstream>

namespace veltramonde {
namespace {

// The fields of an entry as sent: the caller's, then the identifier.
std::vector<JournalField> SentFields(const std::vector<JournalField>& fields) {
  std::vector<JournalField> sent = fields;
  sent.emplace_back("SYSLOG_IDENTIFIER", kSyslogIdentifier);
  return sent;
}

class SystemJournal : public Journal {
 public:
  void Send(int priority, const std::string& message,
            const std::vector<JournalField>& fields) override {
    std::vector<std::string> lines;
    lines.reserve(fields.size() + 3);
    lines.push_back("PRIORITY=" + std::to_string(priority));
    lines.push_back("MESSAGE=" + message);
    for (const auto& [name, value] : SentFields(fields)) lines.push_back(name + "=" + value);
    std::vector<iovec> vectors;
    for (std::string& line : lines) vectors.push_back({line.data(), line.size()});
    sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
  }
};

class FileJournal : public Journal {
 public:
  explicit FileJournal(std::string path) : path_(std::move(path)) {}
  void Send(int priority, const std::string& message,
            const std::vector<JournalField>& fields) override {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << ExportFormat(priority, message, SentFields(fields));
  }

 private:
  const std::string path_;
};

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string ExportFormat(int priority, const std::string& message,
                         const std::vector<JournalField>& fields) {
  std::string text =
      "PRIORITY=" + std::to_string(priority) + "\nMESSAGE=" + OneLine(message) + "\n";
  for (const auto& [name, value] : fields) text += name + "=" + OneLine(value) + "\n";
  return text + "\n";
}

std::unique_ptr<Journal> DefaultJournal() {
  const char* file = std::getenv("VT_TEST_JOURNAL");
  if (file != nullptr && *file != '\0') return std::make_unique<FileJournal>(file);
  return std::make_unique<SystemJournal>();
}

}  // namespace veltramonde
