#include "testing/test_database.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace veltramonde::testdb {
namespace {

TEST(TestDatabaseTest, CreatesRunsAndQueriesWithAccentedText) {
  std::filesystem::path db = CreateTestDatabase(RunName("testdb_roundtrip"));
  RunSql(db,
         "CREATE TABLE T (A VARCHAR(20), B NUMERIC(15,4), C CHAR(3));\n"
         "COMMIT;\n"
         "INSERT INTO T VALUES ('Farmácia São João', 1.5, 'x');\n"
         "INSERT INTO T VALUES (NULL, -2, NULL)");

  EXPECT_EQ(QueryOne(db, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "ISO8859_1");
  EXPECT_EQ(QueryOne(db, "SELECT OCTET_LENGTH(A) FROM T WHERE A IS NOT NULL"), "17");
  std::vector<std::vector<std::string>> rows = QueryRows(db, "SELECT A, B, C FROM T ORDER BY B");
  std::vector<std::vector<std::string>> expected = {{"<null>", "-2.0000", "<null>"},
                                                    {"Farmácia São João", "1.5000", "x  "}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(QueryOne(db, "SELECT A FROM T WHERE 1 = 0"), "");

  // A fresh database of the same name replaces the old one.
  db = CreateTestDatabase(RunName("testdb_roundtrip"));
  EXPECT_THROW(QueryOne(db, "SELECT COUNT(*) FROM T"), std::runtime_error);
  DropTestDatabase(db);
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(TestDatabaseTest, FailuresSayWhatWentWrong) {
  std::filesystem::path db = CreateTestDatabase(RunName("testdb_failures"));
  try {
    RunSql(db, "INSERT INTO NO_SUCH_TABLE VALUES (1);");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }

  const char* configured = std::getenv("VT_FB_PORT");
  const std::string configured_port = configured != nullptr ? configured : "";
  setenv("VT_FB_PORT", "1", 1);
  try {
    CreateTestDatabase(RunName("testdb_failures"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("scripts/test-server.sh start"), std::string::npos)
        << e.what();
  }
  if (configured_port.empty()) {
    unsetenv("VT_FB_PORT");
  } else {
    setenv("VT_FB_PORT", configured_port.c_str(), 1);
  }
  DropTestDatabase(db);
}

// The seed rows give what their comment promises to the export's statements.
TEST(TestDatabaseTest, SeededDatabaseHoldsTheDocumentedWeek) {
  std::filesystem::path db = CreateSeededDatabase(RunName("testdb_seed"));
  EXPECT_EQ(
      QueryOne(db, "SELECT CGC || '|' || VELTRAMONDEATIVAR || '|' || RAZAOSOCIAL FROM PADRAO"),
      "00.111.222/0001-33|Y|Farmácia São João Ltda");
  std::vector<std::vector<std::string>> pairs =
      QueryRows(db,
                "SELECT DISTINCT DATA, CODIGOPRODUTO FROM (\n"
                "SELECT N.DATA, I.CODIGOPRODUTO FROM NOTASENTRADASESAIDAS N\n"
                "INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL\n"
                "WHERE N.DATA BETWEEN '2024-03-01' AND '2024-03-05'\n"
                "AND ((I.CFOP BETWEEN 1000 AND 1126) or (I.CFOP BETWEEN 2000 AND 2122))\n"
                "UNION ALL\n"
                "SELECT DATA, CODIGOPRODUTO FROM VENDAS V\n"
                "WHERE V.DATA BETWEEN '2024-03-01' AND '2024-03-05'\n"
                "AND V.CANCELAMENTO IS NULL\n"
                ")\n"
                "ORDER BY DATA, CODIGOPRODUTO");
  std::vector<std::vector<std::string>> expected = {
      {"2024-03-01", "7891058017392"}, {"2024-03-01", "7896181911431"},
      {"2024-03-01", "7896714200012"}, {"2024-03-02", "7891010974602"},
      {"2024-03-02", "7891058017392"}, {"2024-03-03", "7891010974602"},
      {"2024-03-03", "7896181911431"}, {"2024-03-03", "7896714200012"},
      {"2024-03-04", "7896714200012"}, {"2024-03-04", "AVULSO01"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(QueryOne(db,
                     "SELECT COUNT(DISTINCT VENDA) FROM VENDAS WHERE DATA = '2024-03-03' AND "
                     "CANCELAMENTO IS NULL"),
            "3");
  // Keys left to the triggers follow the seed's own.
  RunSql(db, "INSERT INTO NOTASENTRADASESAIDAS (DATA) VALUES ('2024-03-05');");
  EXPECT_EQ(QueryOne(db, "SELECT MAX(SEQUENCIAL) FROM NOTASENTRADASESAIDAS"), "5");
  DropTestDatabase(db);
}

}  // namespace
}  // namespace veltramonde::testdb
