// Text that comes from outside the program (a server's reply, a database
// server's message, a name read from a table, a certificate's fields) made
// safe to show in the log, the journal or on a terminal: it can neither
// start a line of its own (a forged log entry) nor drive the terminal (an
// escape sequence, a bell).
#pragma once

#include <string>
#include <string_view>

namespace veltramonde {

// `text` with every control character shown as "\xHH" (a C1 control,
// U+0080 to U+009F, as "\u00HH"), but the tab, the line feed and a CR
// directly before a line feed, which it keeps: a lone CR is shown. For
// messages that may span lines.
std::string ShownText(std::string_view text);

// The same for text that is one line: a line feed is shown as "\x0a" too.
std::string ShownLine(std::string_view text);

}  // namespace veltramonde
