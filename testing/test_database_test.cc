/*
 * Exercises the test-database helpers against the running test server: creating, filling, querying
 * and dropping databases, the text of their failures, the choice of server coordinates, and the
 * contents of the seed. Tests that need a database create it under a RunName, hand the returned
 * path to the later calls and drop it at the end. The coordinates come from environment variables,
 * which the whole process shares, so tests that change them put the earlier values back before
 * they end.
 */
#include "testing/test_database.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace veltramonde::testdb {
namespace {

TEST(TestDatabaseTest, CreatesRunsAndQueriesWithAccentedText) {
  std::filesystem::path db = CreateTestDatabase(RunName("testdb_roundtrip"));
  // The last INSERT has no ";" on purpose: it covers the optional final terminator. The COMMIT
  // finishes the table before rows go into it.
  RunSql(db,
         "CREATE TABLE T (A VARCHAR(20), B NUMERIC(15,4), C CHAR(3));\n"
         "COMMIT;\n"
         "INSERT INTO T VALUES ('Farmácia São João', 1.5, 'x');\n"
         "INSERT INTO T VALUES (NULL, -2, NULL)");

  EXPECT_EQ(QueryOne(db, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "ISO8859_1");
  // The text has 17 characters, three of them accented: 17 bytes in ISO8859_1 but 20 in UTF-8, so
  // 17 proves that it was converted on the way in.
  EXPECT_EQ(QueryOne(db, "SELECT OCTET_LENGTH(A) FROM T WHERE A IS NOT NULL"), "17");
  std::vector<std::vector<std::string>> rows = QueryRows(db, "SELECT A, B, C FROM T ORDER BY B");
  // -2 sorts before 1.5, so the NULL row comes first. NUMERIC(15,4) shows four decimals, and
  // CHAR(3) pads "x" with two spaces.
  std::vector<std::vector<std::string>> expected = {{"<null>", "-2.0000", "<null>"},
                                                    {"Farmácia São João", "1.5000", "x  "}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(QueryOne(db, "SELECT A FROM T WHERE 1 = 0"), "");

  // A fresh database of the same name replaces the old one.
  db = CreateTestDatabase(RunName("testdb_roundtrip"));
  // T went with the old database, so the query must fail; a count of any kind would mean that the
  // old file was still in use.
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

  // Copied into a string at once, because setenv may invalidate the pointer that getenv returned.
  const char* configured = std::getenv("VT_FB_PORT");
  const std::string configured_port = configured != nullptr ? configured : "";
  // Port 1 stands in for a server that does not answer; the message must then name the command
  // that starts one.
  setenv("VT_FB_PORT", "1", 1);
  try {
    CreateTestDatabase(RunName("testdb_failures"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("scripts/test-server.sh start"), std::string::npos)
        << e.what();
  }
  // Must come before DropTestDatabase, which needs the real port again. An empty value counts as
  // unset here.
  if (configured_port.empty()) {
    unsetenv("VT_FB_PORT");
  } else {
    setenv("VT_FB_PORT", configured_port.c_str(), 1);
  }
  DropTestDatabase(db);
}

// Sets (or, given nullptr, unsets) environment variables for its lifetime.
class ScopedEnvironment {
 public:
  // Saves each old value before changing it. REQUIRES: no name appears twice, since the destructor
  // restores in list order and would end on the value set by the first entry.
  ScopedEnvironment(std::initializer_list<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      saved_.push_back({name, before != nullptr, before != nullptr ? before : ""});
      if (value != nullptr) {
        setenv(name.c_str(), value, 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      if (saved.was_set) {
        setenv(saved.name.c_str(), saved.value.c_str(), 1);
      } else {
        unsetenv(saved.name.c_str());
      }
    }
  }
  // A copy would restore the same variables a second time, at the end of its own lifetime.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    // Tells a variable that was unset from one that was set to the empty text.
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// With VT_FB_VERSION=4.0 the tests reach the server that scripts/test-server.sh
// starts then: VT_FB4_* where the environment sets no VT_FB_*.
TEST(TestDatabaseTest, FirebirdFourServerHasItsOwnCoordinates) {
  struct Case {
    const char* version;
    const char* port;
    const char* password;
    int expected_port;  // 0: not the 4.0 server's
    std::string expected_password;
  };
  // In the first case nothing is given, so port and password come from VT_FB4_*. In the second the
  // given 4002 and "given" win, while the directory still comes from VT_FB4_DIR.
  for (const Case& c : std::vector<Case>{
           {"4.0", nullptr, nullptr, 4001, "four"},
           {"4.0", "4002", "given", 4002, "given"},
           {"3.0", nullptr, nullptr, 0, ""},
           {nullptr, nullptr, nullptr, 0, ""},
       }) {
    SCOPED_TRACE(std::string("VT_FB_VERSION=") + (c.version ? c.version : "(unset)") +
                 " VT_FB_PORT=" + (c.port ? c.port : "(unset)"));
    // The VT_FB4_* values are set in every case, so the last two cases show that they are ignored
    // without version 4.0. Must stay alive until the checks below are done.
    ScopedEnvironment environment({{"VT_FB_VERSION", c.version},
                                   {"VT_FB_PORT", c.port},
                                   {"VT_FB_PASSWORD", c.password},
                                   {"VT_FB_DIR", nullptr},
                                   {"VT_FB4_PORT", "4001"},
                                   {"VT_FB4_PASSWORD", "four"},
                                   {"VT_FB4_DIR", "/four"}});
    const TestServer server = TestServerCoordinates();
    if (c.expected_port != 0) {
      EXPECT_EQ(server.port, c.expected_port);
      EXPECT_EQ(server.password, c.expected_password);
      EXPECT_EQ(TestDataDirectory(), "/four/data");
    } else {
      // The values expected here depend on scripts/test-env.sh, so the checks only rule out those
      // of the 4.0 server.
      EXPECT_NE(server.port, 4001);
      EXPECT_NE(server.password, "four");
      EXPECT_NE(TestDataDirectory(), "/four/data");
    }
  }
}

// The seed rows give what their comment promises to the export's statements.
TEST(TestDatabaseTest, SeededDatabaseHoldsTheDocumentedWeek) {
  std::filesystem::path db = CreateSeededDatabase(RunName("testdb_seed"));
  // A NULL operand makes the whole concatenation NULL, so this one comparison also shows that all
  // three columns are filled.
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
  // DISTINCT merges a product bought and sold on one day into one pair. The codes sort as text, so
  // "AVULSO01" follows the digits; nothing is expected for 2024-03-05.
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
  // The insert gives no SEQUENCIAL, so its key comes from the trigger, which has to carry on after
  // the seed's keys.
  EXPECT_EQ(QueryOne(db, "SELECT MAX(SEQUENCIAL) FROM NOTASENTRADASESAIDAS"), "5");
  DropTestDatabase(db);
}

}  // namespace
}  // namespace veltramonde::testdb
