/*
 * Answers questions about generators and primary keys with one-off queries on the server's RDB$
 * tables. Both generator functions go through GeneratorValue, which checks the name, runs GEN_ID
 * and narrows the result to 32 bits; they differ only in the step they draw and the offset added
 * afterwards. PrimaryKeyColumns follows a table's constraint to its index segments.
 */
#include "database/schema_queries.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "database/named_parameters.h"
#include "database/query.h"

namespace veltramonde {

namespace {

// GEN_ID(`generator`, `step`) + `ahead`, as a value of the 32-bit columns
// the generator numbers.
std::int32_t GeneratorValue(Connection& connection, std::string_view generator, int step,
                            int ahead) {
  // The name becomes part of the SQL text, so it is checked character by character. The empty test
  // is separate because all_of is true for an empty range.
  if (generator.empty() || !std::all_of(generator.begin(), generator.end(), IsSqlNameChar)) {
    throw Error("Invalid generator name '" + std::string(generator) + "'");
  }
  Query query(connection, "SELECT GEN_ID(" + std::string(generator) + ", " + std::to_string(step) +
                              ") NUMERO FROM RDB$DATABASE");
  // Read below with AsFixed because AsInteger keeps only the low 32 bits: 4294967297 would come
  // back as 1 and pass the range check.
  query.Open();
  // The generator is 64 bits wide; the column it numbers is not.
  const std::int64_t number = query.AsFixed("NUMERO").ten_thousandths / 10000 + ahead;
  query.Close();
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    throw Error("The generator " + std::string(generator) + " gave " + std::to_string(number) +
                ", outside the numbers its column can hold (up to " +
                std::to_string(std::numeric_limits<std::int32_t>::max()) +
                "); nothing was registered. Set the generator back to the highest number in "
                "use.");
  }
  return static_cast<std::int32_t>(number);
}

}  // namespace

std::int32_t AutoIncremento(Connection& connection, std::string_view generator) {
  return GeneratorValue(connection, generator, 1, 0);
}

// Step 0 leaves the generator where it is and the 1 is added here: at 41, this gives 42, as a
// following AutoIncremento would.
std::int32_t NextAutoIncremento(Connection& connection, std::string_view generator) {
  return GeneratorValue(connection, generator, 0, 1);
}

std::vector<std::string> PrimaryKeyColumns(Connection& connection, const std::string& table) {
  Query query(connection,
              "SELECT S.RDB$FIELD_NAME AS FIELD_NAME\n"
              "FROM RDB$RELATION_CONSTRAINTS C\n"
              "INNER JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME\n"
              "WHERE C.RDB$RELATION_NAME = :TABELA\n"
              "AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'\n"
              "ORDER BY S.RDB$FIELD_POSITION");
  query.SetText("TABELA", table);
  query.Open();
  std::vector<std::string> columns;
  for (query.First(); !query.Eof(); query.Next()) columns.push_back(query.AsText("FIELD_NAME"));
  query.Close();
  return columns;
}

}  // namespace veltramonde
