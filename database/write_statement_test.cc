/*
 * Tests one-row writes against a real Firebird database: values converted to the column types, a
 * refused duplicate key, and statements that affect no row or two. The steps run in order on one
 * table, and a later case counts on the row with ID 100 that the first insert commits.
 */
#include "database/write_statement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/query.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

// A table with a column of each type a write converts to, and two rows.
class WriteStatementTest : public testdb::ConnectedDatabaseSuite<WriteStatementTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    const std::filesystem::path database =
        testdb::CreateTestDatabase(testdb::RunName("c1_writing"));
    // The table is committed first because Firebird lets rows be inserted only once its creation
    // is committed; rows 1 and 2 leave the other columns null.
    testdb::RunSql(database,
                   "CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY, C10 CHAR(10),"
                   " SI SMALLINT, DT DATE, TS TIMESTAMP, TM TIME, V40 VARCHAR(40));\n"
                   "COMMIT;\n"
                   "INSERT INTO TIPOS (ID) VALUES (1);\n"
                   "INSERT INTO TIPOS (ID) VALUES (2);\n");
    return database;
  }
};

TEST_F(WriteStatementTest, CommitsOneRowAndRollsBackOtherCounts) {
  WriteStatement insert(connection_,
                        "INSERT INTO TIPOS (ID, V40, C10, DT, TS, TM, SI) "
                        "VALUES (:ID, :TEXTO, :CURTO, :DIA, :HORA, :HORA2, :NADA)");
  // The prefix "Ação " is 5 characters but 7 bytes in UTF-8, so a cut at 40 characters keeps 35 of
  // the x's, where a cut by bytes would keep 33.
  const std::string sixty(60, 'x');
  insert.SetInteger("ID", 100);
  insert.SetText("TEXTO", "Ação " + sixty);  // cut to the column's 40 characters
  insert.SetText("CURTO", "");               // sent as NULL
  insert.SetDate("DIA", MakeDay(2024, 1, 22));
  insert.SetTime("HORA", std::chrono::hours{9} + std::chrono::minutes{15});
  insert.SetDateTime("HORA2", DateTime{MakeDay(2024, 1, 22), std::chrono::seconds{33}});
  insert.SetNull("NADA");
  EXPECT_EQ(insert.Execute(), 1u);
  EXPECT_EQ(
      testdb::QueryRows(*database_, "SELECT V40, C10, DT, TS, TM, SI FROM TIPOS WHERE ID = 100"),
      (std::vector<std::vector<std::string>>{{"Ação " + std::string(35, 'x'), "<null>",
                                              "2024-01-22", "1899-12-30 09:15:00.0000",
                                              "00:00:33.0000", "<null>"}}));

  // The same key again: the server refuses; nothing stays pending.
  EXPECT_THROW(insert.Execute(), DatabaseError);
  EXPECT_EQ(testdb::OpenTransactions(*database_), 0);

  struct Case {
    const char* sql;
    const char* kind;
    // The spaces around the number make it match whole, so " 0 " is not found in "10 rows".
    const char* count;
  };
  // ID -1 matches no row, IDs 1 and 100 both exist, and the INSERT would add 1001 and 1002 from
  // rows 1 and 2.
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
    // One query serves all three cases: SI = 7 would show a kept update, an ID above 1000 a kept
    // insert.
    EXPECT_EQ(testdb::QueryOne(*database_, "SELECT COUNT(*) FROM TIPOS WHERE SI = 7 OR ID > 1000"),
              "0");  // rolled back
  }
}

}  // namespace
}  // namespace veltramonde
