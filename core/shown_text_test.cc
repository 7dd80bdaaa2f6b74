#include "core/shown_text.h"

#include <gtest/gtest.h>

namespace veltramonde {
namespace {

TEST(ShownText, ControlCharactersCannotStartALineOrDriveATerminal) {
  struct Case {
    std::string in;
    std::string text;  // ShownText
    std::string line;  // ShownLine
  };
  const Case cases[] = {
      {"530 Login incorrect.", "530 Login incorrect.", "530 Login incorrect."},
      // A lone CR would become a line break of the log: a forged entry.
      {"550 x\r06/03/2024 09:15:00 - Export cycle: exported",
       "550 x\\x0d06/03/2024 09:15:00 - Export cycle: exported",
       "550 x\\x0d06/03/2024 09:15:00 - Export cycle: exported"},
      {"a\r\nb\nc\r\r\n", "a\r\nb\nc\\x0d\r\n", "a\\x0d\\x0ab\\x0ac\\x0d\\x0d\\x0a"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"tab\tdel\x7f", "tab\tdel\\x7f", "tab\tdel\\x7f"},
      // A C1 control (U+009B, the one-byte CSI) in UTF-8; other Latin-1
      // letters stay.
      {"csi\xc2\x9b" "2J ma\xc3\xa7\xc3\xa3 \xc2\xa0", "csi\\u009b2J ma\xc3\xa7\xc3\xa3 \xc2\xa0",
       "csi\\u009b2J ma\xc3\xa7\xc3\xa3 \xc2\xa0"},
      {"ends in CR\r", "ends in CR\\x0d", "ends in CR\\x0d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShownText(c.in), c.text);
    EXPECT_EQ(ShownLine(c.in), c.line);
  }
}

}  // namespace
}  // namespace veltramonde
