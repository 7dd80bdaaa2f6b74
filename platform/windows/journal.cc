#include "platform/journal.h"

namespace veltramonde {
namespace {

// Windows has no journal. The cycle's outcome is still in the status file
// and, for failures, in the log; the Windows event log takes the journal's
// place when the program runs as a Windows service.
class NoJournal : public Journal {
 public:
  void Send(int, const std::string&, const std::vector<JournalField>&) override {}
};

}  // namespace

std::unique_ptr<Journal> SystemJournal() { return std::make_unique<NoJournal>(); }

}  // namespace veltramonde
