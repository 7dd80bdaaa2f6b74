/*
 * Tests the helpers that other database tests build on, against the running test server. One test
 * creates a database, fills it with RunSql, reads it back with QueryOne and QueryRows, then
 * replaces and drops it. The other provokes a bad statement and an unreachable server and looks
 * for the useful part of each message.
 */
#include "database/testing/test_database.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace veltramonde::testdb {
namespace {

TEST(TestDatabaseTest, CreatesRunsAndQueriesWithAccentedText) {
  std::filesystem::path db = CreateTestDatabase("testdb_roundtrip");
  RunSql(db,
         "CREATE TABLE T (A VARCHAR(20), B NUMERIC(15,4), C CHAR(3));\n"
         "COMMIT;\n"
         "INSERT INTO T VALUES ('Farmácia São João', 1.5, 'x');\n"
         "INSERT INTO T VALUES (NULL, -2, NULL);");

  EXPECT_EQ(QueryOne(db, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "ISO8859_1");
  // The text has 17 characters and takes one byte for each in ISO8859_1; stored as UTF-8 bytes,
  // its three accented letters would make it 20.
  EXPECT_EQ(QueryOne(db, "SELECT OCTET_LENGTH(A) FROM T WHERE A IS NOT NULL"), "17");
  std::vector<std::vector<std::string>> rows = QueryRows(db, "SELECT A, B, C FROM T ORDER BY B");
  // Nulls come as "<null>", NUMERIC(15,4) with its four decimals, and CHAR(3) padded with blanks.
  std::vector<std::vector<std::string>> expected = {{"<null>", "-2.0000", "<null>"},
                                                    {"Farmácia São João", "1.5000", "x  "}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(QueryOne(db, "SELECT A FROM T WHERE 1 = 0"), "");

  // A fresh database of the same name replaces the old one.
  db = CreateTestDatabase("testdb_roundtrip");
  // Table T belonged to the replaced database, so the query must fail.
  EXPECT_THROW(QueryOne(db, "SELECT COUNT(*) FROM T"), std::runtime_error);
  DropTestDatabase(db);
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(TestDatabaseTest, FailuresSayWhatWentWrong) {
  std::filesystem::path db = CreateTestDatabase("testdb_failures");
  try {
    RunSql(db, "INSERT INTO NO_SUCH_TABLE VALUES (1);");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }

  setenv("VT_FB_PORT", "1", 1);
  try {
    CreateTestDatabase("testdb_failures");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("scripts/servers.d/firebird.sh start"), std::string::npos)
        << e.what();
  }
  // Removed before the drop, so that it does not run with port 1 still set.
  unsetenv("VT_FB_PORT");
  DropTestDatabase(db);
}

}  // namespace
}  // namespace veltramonde::testdb
