// The system's journal: one structured entry per call.
//
// The service sends one entry per export cycle, with fields that monitoring
// can select on (OUTCOME=, PERIOD=, ...). Fields are UTF-8 texts. Where the
// entries go and how they are found:
//
// |            | Debian                                  | Windows                           |
// |------------|-----------------------------------------|-----------------------------------|
// | journal    | journald (sd_journal_send)              | the Application event log         |
// | an entry   | MESSAGE and the fields, each its own    | the message, then one NAME=value  |
// |            | journal field                           | line per field                    |
// | identifier | SYSLOG_IDENTIFIER=srvveltramonde        | the event source SrvVeltramonde   |
// | priority   | PRIORITY (syslog's numbers)             | error, warning or information     |
//
// Every entry of the program carries the identifier, whichever process sends
// it (the service, a "-once" run by hand), so that on Debian
// "journalctl -t srvveltramonde" finds them all ("-u SrvVeltramonde.service"
// finds only the unit's own processes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltramonde {

// The identifier of every journal and syslog entry of the program (a
// literal: its data() ends in NUL).
inline constexpr std::string_view kSyslogIdentifier = "srvveltramonde";

// One field of an entry: its name (upper case letters, digits, "_") and value.
using JournalField = std::pair<std::string, std::string>;

// The priorities an entry is sent with: syslog's numbers, which journald
// and the export format keep; Windows maps them onto its event types.
enum JournalPriority : int {
  kPriorityError = 3,
  kPriorityWarning = 4,
  kPriorityNotice = 5,
  kPriorityInfo = 6,
};

class Journal {
 public:
  virtual ~Journal() = default;
  // Sends one entry with the syslog priority `priority` (a JournalPriority), the text MESSAGE, the
  // other fields and, last, SYSLOG_IDENTIFIER=kSyslogIdentifier. Never throws: an entry that cannot
  // be sent is dropped.
  virtual void Send(int priority, const std::string& message,
                    const std::vector<JournalField>& fields) = 0;
};

// The journal of this process: the system's own (SystemJournal()), or, when
// a test names a file in the hook SRVVELTRAMONDE_TEST_JOURNAL
// (core/test_hooks.h), that file, to which every entry is appended in
// journald's export format (NAME=value lines, an empty line after each
// entry) on every system.
std::unique_ptr<Journal> DefaultJournal();

// The system's own journal: journald on Debian (sd_journal_send); the
// Application event log on Windows, the message followed by one NAME=value
// line per field. Platform-specific; DefaultJournal() chooses it.
std::unique_ptr<Journal> SystemJournal();

// The fields of an entry as sent: the caller's, then the identifier.
std::vector<JournalField> SentFields(const std::vector<JournalField>& fields);

// The export format of one entry, as the test journal appends it: PRIORITY,
// MESSAGE, then the fields, each as one "NAME=value" line (a line break in a
// value becomes a blank), then an empty line.
std::string ExportFormat(int priority, const std::string& message,
                         const std::vector<JournalField>& fields);

}  // namespace veltramonde
