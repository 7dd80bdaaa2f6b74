#include "platform/journal.h"

#include <sys/uio.h>

// Without this, sd_journal_sendv() adds CODE_FILE= with the path this file
// had on the machine that built it (and CODE_LINE=, CODE_FUNC=) to every
// entry: of no use to anyone reading the journal, and the build machine's
// paths do not belong on a pharmacy's server.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace veltramonde {
namespace {

class SystemdJournal : public Journal {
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

}  // namespace

std::unique_ptr<Journal> SystemJournal() { return std::make_unique<SystemdJournal>(); }

}  // namespace veltramonde
