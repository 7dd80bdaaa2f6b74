/*
 * Runs the schema queries against a real test database. One test draws from a sequence and checks
 * that refused names cost no number; the other compares key columns for composite, single-column
 * and missing primary keys.
 */
#include "database/schema_queries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/query.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

class SchemaQueriesTest : public testdb::ConnectedDatabaseSuite<SchemaQueriesTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    return testdb::CreateTestDatabase(testdb::RunName("c1_schema"));
  }
};

TEST_F(SchemaQueriesTest, AutoIncrementoGivesConsecutiveNumbersAndRefusesBadNames) {
  testdb::RunSql(*database_, "CREATE SEQUENCE GEN_C1_TESTE;");
  const std::int32_t first = AutoIncremento(connection_, "GEN_C1_TESTE");
  EXPECT_EQ(AutoIncremento(connection_, "GEN_C1_TESTE"), first + 1);
  // The second name would close the GEN_ID call early and comment out the rest of the statement;
  // the comma, parenthesis and spaces in it get it refused.
  for (const char* bad : {"", "GEN_C1_TESTE, 1) NUMERO FROM RDB$DATABASE --", "GEN X", "\"GEN\""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AutoIncremento(connection_, bad), Error);
  }
  // A well-formed name passes the character check, so this error comes from the server.
  EXPECT_THROW(AutoIncremento(connection_, "GEN_MISSING"), DatabaseError);
  EXPECT_EQ(AutoIncremento(connection_, "GEN_C1_TESTE"), first + 2);
}

TEST_F(SchemaQueriesTest, PrimaryKeyColumnsInKeyOrder) {
  testdb::RunSql(*database_,
                 "CREATE TABLE CHAVES (B INTEGER NOT NULL, A INTEGER NOT NULL, X INTEGER,"
                 " CONSTRAINT PK_CHAVES PRIMARY KEY (B, A));\n"
                 "CREATE TABLE SEM_CHAVE (X INTEGER);\n"
                 "CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY);\n");
  // B comes first because the constraint lists it first; sorting by name would give A.
  EXPECT_EQ(PrimaryKeyColumns(connection_, "CHAVES"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(PrimaryKeyColumns(connection_, "TIPOS"), (std::vector<std::string>{"ID"}));
  EXPECT_TRUE(PrimaryKeyColumns(connection_, "SEM_CHAVE").empty());
}

}  // namespace
}  // namespace veltramonde
