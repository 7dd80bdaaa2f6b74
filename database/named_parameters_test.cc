/*
 * Checks ParseNamedParameters against a table of statements, comparing both the rewritten text and
 * the ordered names.
 */
#include "database/named_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltramonde {
namespace {

TEST(NamedParameters, ReplacedOutsideLiteralsQuotedNamesAndComments) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  // A repeated :D is listed twice because each mark needs its own entry. An unclosed literal hides
  // the :X after it, a colon followed by a blank is no parameter, and "$" belongs to the name, so
  // :G$1 gives G$1.
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", {}},
      {"WHERE A = :a AND B = :B_2", "WHERE A = ? AND B = ?", {"A", "B_2"}},
      {"BETWEEN :D AND :D", "BETWEEN ? AND ?", {"D", "D"}},
      {"WHERE A = ':X' AND B = :Y", "WHERE A = ':X' AND B = ?", {"Y"}},
      {"WHERE A = 'it''s :X' AND B = :Y", "WHERE A = 'it''s :X' AND B = ?", {"Y"}},
      {"SELECT \":X\" FROM T WHERE A = :Y", "SELECT \":X\" FROM T WHERE A = ?", {"Y"}},
      {"SELECT 1 -- :X\nWHERE A = :Y", "SELECT 1 -- :X\nWHERE A = ?", {"Y"}},
      {"SELECT /* :X */ 1 WHERE A = :Y", "SELECT /* :X */ 1 WHERE A = ?", {"Y"}},
      {"SELECT 'open :X", "SELECT 'open :X", {}},
      {"WHERE A = : X", "WHERE A = : X", {}},
      {"GEN_ID(:G$1, 1)", "GEN_ID(?, 1)", {"G$1"}},
  };
  for (const Case& c : cases) {
    // Adds the statement to a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.sql);
    const ParsedSql parsed = ParseNamedParameters(c.sql);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.names, c.names);
  }
}

}  // namespace
}  // namespace veltramonde
