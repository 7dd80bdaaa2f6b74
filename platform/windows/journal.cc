#include "platform/journal.h"

#include "platform/windows/event_log.h"

namespace veltramonde {
namespace {

// Windows has no journal: an entry goes to the application event log, its
// text the message and, one per line, the fields as NAME=value. The source
// names the program, so the identifier is left out.
class EventLogJournal : public Journal {
 public:
  void Send(int priority, const std::string& message,
            const std::vector<JournalField>& fields) override {
    try {
      std::string text = message;
      for (const auto& [name, value] : fields) text += "\r\n" + name + "=" + value;
      windows::WriteEvent(priority <= kPriorityError     ? windows::EventType::kError
                          : priority == kPriorityWarning ? windows::EventType::kWarning
                                                         : windows::EventType::kInformation,
                          text);
    } catch (...) {
      // An entry that cannot be made is dropped, as the interface promises.
    }
  }
};

}  // namespace

std::unique_ptr<Journal> SystemJournal() { return std::make_unique<EventLogJournal>(); }

}  // namespace veltramonde
