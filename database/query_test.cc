#include "database/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "database/write_statement.h"
#include "platform/codepage.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

// One table with a column of every type the service reads, and the rows the
// reading rules are checked on.
class ReadingTest : public testdb::ConnectedDatabaseSuite<ReadingTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    const std::filesystem::path database =
        testdb::CreateTestDatabase(testdb::RunName("c1_reading"));
    testdb::RunSql(database,
                   "CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY, C10 CHAR(10),"
                   " V10 VARCHAR(10), N154 NUMERIC(15,4), N152 NUMERIC(15,2),"
                   " N186 NUMERIC(18,6), SI SMALLINT, BI BIGINT, DP DOUBLE PRECISION,"
                   " DT DATE, TS TIMESTAMP, TM TIME, V40 VARCHAR(40), C20 CHAR(20));\n"
                   "COMMIT;\n"
                   "INSERT INTO TIPOS VALUES (1, 'AB', 'ab  ', 12.3456, -7.25, 1.234550,"
                   " -3, 4294967297, 0.03125, '2024-03-04', '2024-03-04 09:15:30.5', '23:59:58',"
                   " NULL, NULL);\n"
                   "INSERT INTO TIPOS VALUES (2, '', '', NULL, NULL, -1.234650, NULL,"
                   " -9223372036854775807, -0.09375, NULL, NULL, NULL, NULL, NULL);\n"
                   "INSERT INTO TIPOS (ID, C10, V10) VALUES (3, 'Ação', 'ÇÉÜ');\n");
    return database;
  }
};

TEST_F(ReadingTest, ColumnsReadUnderTheConnectionRules) {
  struct Case {
    int id;
    const char* column;
    std::string text;
    std::optional<std::int64_t> fixed;
  };
  const std::vector<Case> cases = {
      {1, "C10", "AB", {}},    // CHAR loses its trailing blanks
      {1, "V10", "ab  ", {}},  // VARCHAR keeps them
      {2, "C10", "", {}},      // empty reads as NULL
      {2, "V10", "", {}},
      {3, "C10", "Ação", {}},  // ISO8859_1 to UTF-8
      {3, "V10", "ÇÉÜ", {}},
      {1, "N154", "12.3456", 123456},
      {1, "N152", "-7.25", -72500},
      {1, "N186", "1.23455", 12346},  // more than four places: half to even
      {2, "N186", "-1.23465", -12346},
      {1, "SI", "-3", -30000},
      {1, "DP", "0.03125", 312},  // 312.5 ten-thousandths: half to even
      {2, "DP", "-0.09375", -938},
      {2, "N154", "", 0},  // NULL reads as zero / empty text
      {1, "DT", "04/03/2024", {}},
      {2, "DT", "", {}},
      {1, "TS", "04/03/2024 09:15:30", {}},
      {1, "TM", "23:59:58", {}},
  };
  Query query(connection_, "SELECT * FROM TIPOS WHERE ID = :ID");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.column);
    query.Close();
    query.SetText("ID", std::to_string(c.id));
    query.Open();
    ASSERT_FALSE(query.IsEmpty());
    EXPECT_EQ(query.AsText(c.column), c.text);
    if (c.fixed) {
      EXPECT_EQ(query.AsFixed(c.column).ten_thousandths, *c.fixed);
    }
  }
}

TEST_F(ReadingTest, DatesIntegersAndRanges) {
  Query query(connection_, "SELECT * FROM TIPOS WHERE ID = :ID");
  query.SetText("ID", "1");
  query.Open();
  EXPECT_EQ(query.AsDateTime("DT"), (DateTime{MakeDay(2024, 3, 4), {}}));
  EXPECT_EQ(query.AsDateTime("TS"),
            (DateTime{MakeDay(2024, 3, 4), std::chrono::hours{9} + std::chrono::minutes{15} +
                                               std::chrono::milliseconds{30500}}));
  EXPECT_EQ(query.AsDateTime("TM"),
            (DateTime{kDateTimeZeroDay, std::chrono::hours{23} + std::chrono::minutes{59} +
                                            std::chrono::seconds{58}}));
  EXPECT_EQ(query.AsInteger("BI"), 1);  // low 32 bits of 2^32 + 1
  EXPECT_EQ(query.AsInteger("SI"), -3);
  EXPECT_EQ(query.AsFixed("BI").ten_thousandths, 42949672970000);
  query.Close();

  query.SetText("ID", "2");
  query.Open();
  EXPECT_EQ(query.AsDateTime("DT"), DateTime{});  // NULL: the zero date-time
  EXPECT_EQ(query.AsInteger("SI"), 0);
  EXPECT_THROW(query.AsFixed("BI"), Error);  // does not fit in ten-thousandths
  EXPECT_THROW(query.AsDateTime("N186"), Error);
}

// AsFixed and AsInteger read numbers alike: the same forms, the same
// rounding (ties to even), the same overflow; only the error names the form.
TEST_F(ReadingTest, FixedAndIntegerFromEveryNumericForm) {
  Query query(connection_,
              "SELECT CAST('2.5' AS VARCHAR(10)) AS T1, CAST(' -3.5' AS CHAR(8)) AS T2,"
              " CAST(2.5 AS DOUBLE PRECISION) AS D1, CAST(3.5 AS DOUBLE PRECISION) AS D2,"
              " CAST(-12.3456 AS NUMERIC(15,4)) AS N, TRUE AS B, CAST('x' AS VARCHAR(5)) AS X,"
              " DATE '2024-03-04' AS DT, CAST(1e30 AS DOUBLE PRECISION) AS BIG,"
              // 2^128 / 10^4 rounded up: wider than 64 bits, never a small value.
              " CAST('34028236692093846346337460743176822' AS VARCHAR(40)) AS BIGTEXT"
              " FROM RDB$DATABASE");
  query.Open();
  struct Case {
    const char* column;
    std::int32_t integer;
    std::int64_t fixed;
  };
  const Case cases[] = {
      {"T1", 2, 25000}, {"T2", -4, -35000}, {"D1", 2, 25000}, {"D2", 4, 35000}, {"N", -12, -123456},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query.AsInteger(c.column), c.integer) << c.column;
    EXPECT_EQ(query.AsFixed(c.column).ten_thousandths, c.fixed) << c.column;
  }
  EXPECT_EQ(query.AsInteger("B"), 1);

  struct Failure {
    const char* column;
    bool as_integer;
    std::string message;
  };
  const Failure failures[] = {
      {"X", true, "Field 'X' cannot be read as an integer"},
      {"X", false, "Field 'X' cannot be read as a number"},
      {"DT", true, "Field 'DT' cannot be read as an integer"},
      {"DT", false, "Field 'DT' cannot be read as a number"},
      {"B", false, "Field 'B' cannot be read as a number"},
      {"BIG", true, "Field 'BIG': value out of range (numeric overflow)"},
      {"BIG", false, "Field 'BIG': value out of range (numeric overflow)"},
      {"BIGTEXT", true, "Field 'BIGTEXT': value out of range (numeric overflow)"},
      {"BIGTEXT", false, "Field 'BIGTEXT': value out of range (numeric overflow)"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.column) + (f.as_integer ? " as integer" : " as fixed"));
    try {
      if (f.as_integer) {
        query.AsInteger(f.column);
      } else {
        query.AsFixed(f.column);
      }
      ADD_FAILURE() << "expected an error";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), f.message);
    }
  }
}

TEST_F(ReadingTest, UnknownColumnAndEmptyResult) {
  Query query(connection_, "SELECT ID, C10 FROM TIPOS WHERE ID = :ID");
  query.SetText("ID", "99");
  query.Open();
  EXPECT_TRUE(query.IsEmpty());
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.AsText("C10"), "");  // no row: NULL
  EXPECT_EQ(query.AsInteger("ID"), 0);
  try {
    query.AsText("NOPE");
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("NOPE"), std::string::npos);
  }
  EXPECT_THROW(query.SetText("MISSING", "x"), Error);
}

// The rows of `query`'s result, walked from the first to the last.
int CountRows(Query& query) {
  int rows = 0;
  for (query.First(); !query.Eof(); query.Next()) ++rows;
  return rows;
}

TEST_F(ReadingTest, WalkOpenFirstNextEofAndCount) {
  Query query(connection_, "SELECT ID FROM TIPOS WHERE ID <= :MAX OR ID = :MAX\nORDER BY ID");
  query.SetText("MAX", "2");
  query.Open();
  query.Open();  // does nothing
  EXPECT_EQ(query.AsInteger("ID"), 1);
  EXPECT_EQ(CountRows(query), 2);
  query.First();
  query.Next();
  EXPECT_EQ(query.AsInteger("ID"), 2);
  EXPECT_FALSE(query.Eof());
  query.Next();  // stays on the last row
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.AsInteger("ID"), 2);
  query.First();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(query.AsInteger("ID"), 1);
  query.SetText("MAX", "3");  // a new value applies at the next open only
  EXPECT_EQ(CountRows(query), 2);
  query.Close();
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_EQ(CountRows(query), 3);
}

TEST_F(ReadingTest, ParametersOutsideLiteralsAndRepeated) {
  Query query(connection_,
              "SELECT ':NOTAPARAM' AS T, ID FROM TIPOS WHERE ID = :N AND -- :COMMENT\n"
              "ID BETWEEN :N AND :N");
  query.SetText("n", "3");  // names match without regard to case
  query.Open();
  EXPECT_EQ(query.AsText("T"), ":NOTAPARAM");
  EXPECT_EQ(query.AsInteger("ID"), 3);
}

TEST_F(ReadingTest, TextParameterCutToItsDeclaredSize) {
  // C20 holds a 20-character code; a 25-character parameter finds it.
  testdb::RunSql(*database_, "UPDATE TIPOS SET C20 = '12345678901234567890' WHERE ID = 3;");
  Query query(connection_, "SELECT ID FROM TIPOS WHERE C20 = :CODIGO");
  query.SetText("CODIGO", "1234567890123456789012345");
  query.Open();
  ASSERT_FALSE(query.IsEmpty());
  EXPECT_EQ(query.AsInteger("ID"), 3);
  query.Close();
  query.SetText("CODIGO", "");  // sent as NULL: no row matches
  query.Open();
  EXPECT_TRUE(query.IsEmpty());
}

TEST_F(ReadingTest, ServerErrorCarriesTheClientText) {
  Query query(connection_, "SELECT * FROM NO_SUCH_TABLE");
  try {
    query.Open();
    FAIL() << "expected an error";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("NO_SUCH_TABLE"), std::string::npos);
    EXPECT_FALSE(error.IsConnectionLost());
    EXPECT_FALSE(error.StatusCodes().empty());
  }
  EXPECT_FALSE(query.Active());
  // The connection is still usable.
  Query ok(connection_, "SELECT ID FROM TIPOS WHERE ID = 1");
  ok.Open();
  EXPECT_EQ(ok.AsInteger("ID"), 1);
}

TEST_F(ReadingTest, ReadOnlyTransactionEndsWithTheLastOpenCursor) {
  Query small(connection_, "SELECT ID FROM TIPOS");
  Query large(connection_, "SELECT RDB$FIELD_NAME FROM RDB$FIELDS");  // more rows than one fetch
  small.Open();
  EXPECT_EQ(testdb::OpenTransactions(*database_), 0);  // every row fetched: the cursor ended
  large.Open();
  EXPECT_EQ(testdb::OpenTransactions(*database_), 1);
  small.Close();
  small.Open();
  EXPECT_EQ(testdb::OpenTransactions(*database_), 1);
  int rows = 1;
  while (true) {
    large.Next();
    if (large.Eof()) break;
    ++rows;
  }
  EXPECT_GT(rows, 50);
  EXPECT_EQ(testdb::OpenTransactions(*database_), 0);  // fetched to the end
  large.Close();
  EXPECT_EQ(testdb::OpenTransactions(*database_), 0);
}

// The host system's Windows programs store their ANSI (Windows-1252) bytes
// in ISO8859_1 columns: "€" is the byte 0x80. Those bytes read and write
// as the same characters here, and every byte survives a round trip.
TEST_F(ReadingTest, TextBytesAreTheAnsiCodePage) {
  const std::string text = "Preço € “x” \u0081";
  WriteStatement insert(connection_, "INSERT INTO TIPOS (ID, V40) VALUES (:ID, :TEXTO)");
  insert.SetInteger("ID", 101);
  insert.SetText("TEXTO", text);
  insert.Execute();
  EXPECT_EQ(testdb::QueryOne(*database_, "SELECT V40 FROM TIPOS WHERE ID = 101"),
            codepage::Latin1ToUtf8("Pre\xE7o \x80 \x93x\x94 \x81"));
  Query query(connection_, "SELECT V40 FROM TIPOS WHERE ID = :ID");
  query.SetText("ID", "101");
  query.Open();
  EXPECT_EQ(query.AsText("V40"), text);
}

}  // namespace
}  // namespace veltramonde
