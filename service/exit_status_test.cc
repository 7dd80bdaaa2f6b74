#include "service/exit_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veltramonde {
namespace {

std::string TextOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The codes the manual's EXIT STATUS section lists, each as a tagged
// paragraph ".TP" whose tag is ".B <code>".
std::set<int> ManualExitCodes(const std::string& manual) {
  std::set<int> codes;
  std::istringstream in(manual);
  bool in_section = false;
  bool tag_next = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH EXIT STATUS";
    if (!in_section) continue;
    if (tag_next && line.rfind(".B ", 0) == 0 && AllDigits(line.substr(3))) {
      codes.insert(std::stoi(line.substr(3)));
    }
    tag_next = line == ".TP";
  }
  return codes;
}

// The codes of the operator's exit-code table: the first Markdown table
// whose heading row, after its first cell, holds nothing but codes.
std::set<int> TableExitCodes(const std::string& document) {
  std::istringstream in(document);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    if (cells.size() < 2) continue;
    std::set<int> codes;
    bool only_codes = true;
    for (std::size_t i = 1; i < cells.size() && only_codes; ++i) {
      only_codes = AllDigits(cells[i]);
      if (only_codes) codes.insert(std::stoi(cells[i]));
    }
    if (only_codes) return codes;
  }
  return {};
}

// What the program can exit with is what its operator's documents say it
// can: a code added, dropped or moved in one place shows here.
TEST(ExitStatus, TheManualAndTheExitCodeTableDocumentEveryCodeAndNoOther) {
  const std::set<int> defined(std::begin(kEveryExitStatus), std::end(kEveryExitStatus));
  ASSERT_EQ(defined.size(), std::size(kEveryExitStatus)) << "two statuses share a code";
  EXPECT_EQ(ManualExitCodes(TextOf(VT_MANUAL_PAGE)), defined) << VT_MANUAL_PAGE;
  EXPECT_EQ(TableExitCodes(TextOf(VT_EXIT_CODE_TABLE_DOCUMENT)), defined)
      << VT_EXIT_CODE_TABLE_DOCUMENT;
}

}  // namespace
}  // namespace veltramonde
