#include "database/query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/testing/test_database.h"
#include "database/write_statement.h"

namespace veltramonde {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

CalendarDay Day(int y, unsigned m, unsigned d) { return CalendarDay{year{y} / month{m} / day{d}}; }

void PointAt(Connection& connection, const std::filesystem::path& database) {
  const testdb::TestServer server = testdb::TestServerCoordinates();
  connection.Params() = {"DriverID=FB",
                         "Database=" + database.string(),
                         "User_Name=" + server.user,
                         "Password=" + server.password,
                         "Server=" + server.host,
                         "Port=" + std::to_string(server.port)};
}

// One table with a column of every type the service reads, and the rows the
// reading rules are checked on.
class ReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new std::filesystem::path(testdb::CreateTestDatabase("c1_reading"));
    testdb::RunSql(*database_,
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
  }
  static void TearDownTestSuite() {
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    PointAt(connection_, *database_);
    connection_.Connect();
  }

  static std::filesystem::path* database_;
  Connection connection_{Platform::Default()};
};
std::filesystem::path* ReadingTest::database_ = nullptr;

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
  EXPECT_EQ(query.AsDateTime("DT"), (DateTime{Day(2024, 3, 4), {}}));
  EXPECT_EQ(query.AsDateTime("TS"),
            (DateTime{Day(2024, 3, 4), std::chrono::hours{9} + std::chrono::minutes{15} +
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

TEST_F(ReadingTest, WalkOpenFirstNextEofAndCount) {
  Query query(connection_, "SELECT ID FROM TIPOS WHERE ID <= :MAX OR ID = :MAX\nORDER BY ID");
  query.SetText("MAX", "2");
  query.Open();
  query.Open();  // does nothing
  EXPECT_EQ(query.AsInteger("ID"), 1);
  EXPECT_EQ(query.RecordCount(), 2);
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
  EXPECT_EQ(query.RecordCount(), 2);
  query.Close();
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);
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

TEST_F(ReadingTest, AutoIncrementoGivesConsecutiveNumbersAndRefusesBadNames) {
  testdb::RunSql(*database_, "CREATE SEQUENCE GEN_C1_TESTE;");
  const std::int32_t first = AutoIncremento(connection_, "GEN_C1_TESTE");
  EXPECT_EQ(AutoIncremento(connection_, "GEN_C1_TESTE"), first + 1);
  for (const char* bad : {"", "GEN_C1_TESTE, 1) NUMERO FROM RDB$DATABASE --", "GEN X", "\"GEN\""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AutoIncremento(connection_, bad), Error);
  }
  EXPECT_THROW(AutoIncremento(connection_, "GEN_MISSING"), DatabaseError);
  EXPECT_EQ(AutoIncremento(connection_, "GEN_C1_TESTE"), first + 2);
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

// Transactions this test's connection has open, seen from another attachment.
int OpenTransactions(const std::filesystem::path& database) {
  return std::stoi(testdb::QueryOne(database,
                                    "SELECT COUNT(*) FROM MON$TRANSACTIONS "
                                    "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
}

TEST_F(ReadingTest, ReadOnlyTransactionEndsWithTheLastOpenCursor) {
  Query small(connection_, "SELECT ID FROM TIPOS");
  Query large(connection_, "SELECT RDB$FIELD_NAME FROM RDB$FIELDS");  // more rows than one fetch
  small.Open();
  EXPECT_EQ(OpenTransactions(*database_), 0);  // every row fetched: the cursor ended
  large.Open();
  EXPECT_EQ(OpenTransactions(*database_), 1);
  small.Close();
  small.Open();
  EXPECT_EQ(OpenTransactions(*database_), 1);
  int rows = 1;
  while (true) {
    large.Next();
    if (large.Eof()) break;
    ++rows;
  }
  EXPECT_GT(rows, 50);
  EXPECT_EQ(large.RecordCount(), rows);
  EXPECT_EQ(OpenTransactions(*database_), 0);  // fetched to the end
  large.Close();
  EXPECT_EQ(OpenTransactions(*database_), 0);
}

TEST_F(ReadingTest, PrimaryKeyColumnsInKeyOrder) {
  testdb::RunSql(*database_,
                 "CREATE TABLE CHAVES (B INTEGER NOT NULL, A INTEGER NOT NULL, X INTEGER,"
                 " CONSTRAINT PK_CHAVES PRIMARY KEY (B, A));\n"
                 "CREATE TABLE SEM_CHAVE (X INTEGER);\n");
  EXPECT_EQ(PrimaryKeyColumns(connection_, "CHAVES"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(PrimaryKeyColumns(connection_, "TIPOS"), (std::vector<std::string>{"ID"}));
  EXPECT_TRUE(PrimaryKeyColumns(connection_, "SEM_CHAVE").empty());
}

TEST_F(ReadingTest, WriteStatementCommitsOneRowAndRollsBackOtherCounts) {
  WriteStatement insert(connection_,
                        "INSERT INTO TIPOS (ID, V40, C10, DT, TS, TM, SI) "
                        "VALUES (:ID, :TEXTO, :CURTO, :DIA, :HORA, :HORA2, :NADA)");
  const std::string sixty(60, 'x');
  insert.SetInteger("ID", 100);
  insert.SetText("TEXTO", "Ação " + sixty);  // cut to the column's 40 characters
  insert.SetText("CURTO", "");               // sent as NULL
  insert.SetDate("DIA", Day(2024, 1, 22));
  insert.SetTime("HORA", std::chrono::hours{9} + std::chrono::minutes{15});
  insert.SetDateTime("HORA2", DateTime{Day(2024, 1, 22), std::chrono::seconds{33}});
  insert.SetNull("NADA");
  EXPECT_EQ(insert.Execute(), 1u);
  EXPECT_EQ(
      testdb::QueryRows(*database_, "SELECT V40, C10, DT, TS, TM, SI FROM TIPOS WHERE ID = 100"),
      (std::vector<std::vector<std::string>>{{"Ação " + std::string(35, 'x'), "<null>",
                                              "2024-01-22", "1899-12-30 09:15:00.0000",
                                              "00:00:33.0000", "<null>"}}));

  // The same key again: the server refuses; nothing stays pending.
  EXPECT_THROW(insert.Execute(), DatabaseError);
  EXPECT_EQ(OpenTransactions(*database_), 0);

  struct Case {
    const char* sql;
    const char* kind;
    const char* count;
  };
  for (const Case& c :
       {Case{"UPDATE TIPOS SET SI = 7 WHERE ID = -1", "Update", " 0 "},
        Case{"UPDATE TIPOS SET SI = 7 WHERE ID IN (1, 100)", "Update", " 2 "},
        Case{"INSERT INTO TIPOS (ID) SELECT ID + 1000 FROM TIPOS WHERE ID < 3", "Insert", " 2 "}}) {
    SCOPED_TRACE(c.sql);
    WriteStatement statement(connection_, c.sql);
    try {
      statement.Execute();
      FAIL() << "expected an error";
    } catch (const Error& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(c.kind, 0), 0u) << message;
      EXPECT_NE(message.find(c.count), std::string::npos) << message;
      EXPECT_NE(message.find("primary key"), std::string::npos) << message;
    }
    EXPECT_EQ(testdb::QueryOne(*database_, "SELECT COUNT(*) FROM TIPOS WHERE SI = 7 OR ID > 1000"),
              "0");  // rolled back
  }
}

}  // namespace
}  // namespace veltramonde
