#include "database/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "database/host_queries.h"
#include "testing/test_database.h"
#include "database/schema_queries.h"
#include "database/write_statement.h"
#include "platform/codepage.h"

namespace veltramonde {
namespace {

// One table with a column of every type the service reads, and the rows the
// reading rules are checked on.
class ReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ =
        new std::filesystem::path(testdb::CreateTestDatabase(testdb::RunName("c1_reading")));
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
    testdb::DropTestDatabase(*database_);
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    testdb::PointAt(connection_, *database_);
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
      {"BIG", true, "Field 'BIG': value out of range"},
      {"BIG", false, "Field 'BIG': value out of range"},
      {"BIGTEXT", true, "Field 'BIGTEXT': value out of range"},
      {"BIGTEXT", false, "Field 'BIGTEXT': value out of range"},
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

TEST_F(ReadingTest, WriteStatementCommitsOneRowAndRollsBackOtherCounts) {
  WriteStatement insert(connection_,
                        "INSERT INTO TIPOS (ID, V40, C10, DT, TS, TM, SI) "
                        "VALUES (:ID, :TEXTO, :CURTO, :DIA, :HORA, :HORA2, :NADA)");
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

namespace veltramonde {
namespace {

TEST(HostQueriesText, StatementsAreTheHostSystemsOwn) {
  EXPECT_EQ(kSqlTBVeltramonde,
            "SELECT SEQUENCIAL\n     , DATAENVIO\n     , HORAENVIO\n     , PERIODOINICIAL\n"
            "     , PERIODOFINAL\n     , NOMEARQUIVO \nFROM VELTRAMONDE");
  EXPECT_EQ(kSqlTBAtendimentos,
            "SELECT COUNT(DISTINCT VENDA) AS QUANTIDADE\nFROM VENDAS\nWHERE DATA = :DATA\n"
            "AND CANCELAMENTO IS NULL");
  EXPECT_EQ(kSqlTBDatas,
            "SELECT DISTINCT DATA, CODIGOPRODUTO FROM (\n"
            "SELECT N.DATA, I.CODIGOPRODUTO FROM NOTASENTRADASESAIDAS N\n"
            "INNER JOIN ITENSENTRADASESAIDAS I ON N.SEQUENCIAL = I.SEQNOTAFISCAL\n"
            "WHERE N.DATA BETWEEN :DATAINICIAL AND :DATAFINAL\n"
            "AND ((I.CFOP BETWEEN 1000 AND 1126) or (I.CFOP BETWEEN 2000 AND 2122))\n"
            "UNION ALL\n"
            "SELECT DATA, CODIGOPRODUTO FROM VENDAS V\n"
            "WHERE V.DATA BETWEEN :DATAINICIAL AND :DATAFINAL\n"
            "AND V.CANCELAMENTO IS NULL\n"
            ")\n"
            "ORDER BY DATA");
  EXPECT_EQ(kSqlTBPadrao.substr(0, 21), "SELECT CODIGO\n     , ");
}

// The seeded host database: a week of movement (see database/sql/seed.sql).
class HostQueriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new std::filesystem::path(testdb::CreateSeededDatabase(testdb::RunName("c1_host")));
  }
  static void TearDownTestSuite() {
    testdb::DropTestDatabase(*database_);
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override {
    testdb::PointAt(connection_, *database_);
    connection_.Connect();
  }

  static std::filesystem::path* database_;
  Connection connection_{Platform::Default()};
};
std::filesystem::path* HostQueriesTest::database_ = nullptr;

TEST_F(HostQueriesTest, Padrao) {
  Query padrao(connection_, kSqlTBPadrao);
  padrao.Open();
  EXPECT_EQ(padrao.AsText("CGC"), "00.111.222/0001-33");
  EXPECT_EQ(padrao.AsText("VELTRAMONDEATIVAR"), "Y");
  EXPECT_EQ(padrao.AsText("VELTRAMONDEDATABASE"), "29/02/2024");
  EXPECT_EQ(padrao.AsDateTime("VELTRAMONDEDATABASE"), (DateTime{MakeDay(2024, 2, 29), {}}));
  EXPECT_EQ(padrao.AsText("VELTRAMONDEUSUARIOFTP"), "veltramonde");
  EXPECT_EQ(padrao.AsText("VELTRAMONDESENHAFTP"), "segredo");
}

TEST_F(HostQueriesTest, DatasWalkAndCount) {
  Query datas(connection_, kSqlTBDatas);
  datas.SetDate("DATAINICIAL", MakeDay(2024, 3, 1));
  datas.SetDate("DATAFINAL", MakeDay(2024, 3, 5));
  datas.Open();
  ASSERT_FALSE(datas.IsEmpty());
  datas.First();
  const int count = datas.RecordCount();
  std::vector<std::string> pairs;
  for (int i = 0; i < count; ++i) {
    pairs.push_back(IsoDate(datas.AsDateTime("DATA").day) + " " + datas.AsText("CODIGOPRODUTO"));
    datas.Next();
  }
  EXPECT_TRUE(datas.Eof());
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.substr(0, 10) < b.substr(0, 10);
  }));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::string>{"2024-03-01 7891058017392", "2024-03-01 7896181911431",
                                             "2024-03-01 7896714200012", "2024-03-02 7891010974602",
                                             "2024-03-02 7891058017392", "2024-03-03 7891010974602",
                                             "2024-03-03 7896181911431", "2024-03-03 7896714200012",
                                             "2024-03-04 7896714200012", "2024-03-04 AVULSO01"}));

  Query days(connection_, kSqlTBDatasAtendimento);
  days.SetDate("DATAINICIAL", MakeDay(2024, 3, 1));
  days.SetDate("DATAFINAL", MakeDay(2024, 3, 5));
  days.Open();
  std::vector<std::string> listed;
  for (; !days.Eof(); days.Next()) listed.push_back(IsoDate(days.AsDateTime("DATA").day));
  EXPECT_EQ(listed,
            (std::vector<std::string>{"2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"}));

  // A period without movement.
  for (Query* query : {&datas, &days}) {
    query->Close();
    query->SetDate("DATAINICIAL", MakeDay(2024, 1, 1));
    query->SetDate("DATAFINAL", MakeDay(2024, 1, 31));
    query->Open();
    EXPECT_TRUE(query->IsEmpty());
  }
}

TEST_F(HostQueriesTest, Atendimentos) {
  const std::vector<std::pair<CalendarDay, int>> cases = {{MakeDay(2024, 3, 1), 2},
                                                          {MakeDay(2024, 3, 2), 0},
                                                          {MakeDay(2024, 3, 3), 3},
                                                          {MakeDay(2024, 3, 4), 1}};
  Query atendimentos(connection_, kSqlTBAtendimentos);
  for (const auto& [day, expected] : cases) {
    SCOPED_TRACE(IsoDate(day));
    atendimentos.Close();
    atendimentos.SetDate("DATA", day);
    atendimentos.Open();
    ASSERT_FALSE(atendimentos.IsEmpty());
    EXPECT_EQ(atendimentos.AsInteger("QUANTIDADE"), expected);
  }
}

TEST_F(HostQueriesTest, VendasSums) {
  struct Case {
    CalendarDay day;
    const char* product;
    std::int64_t stock, quantity, value, discount;  // ten-thousandths
  };
  const std::vector<Case> cases = {
      {MakeDay(2024, 3, 1), "7896714200012", 1200000, 30000, 105000, 5000},
      {MakeDay(2024, 3, 1), "7891058017392", 355000, 10000, 259000, 25900},
      // The cancelled line is summed too; a NULL discount counts as nothing.
      {MakeDay(2024, 3, 3), "7896181911431", 180000, 20000, 368000, 0},
      {MakeDay(2024, 3, 4), "AVULSO01", 0, 10000, 49900, 0},  // no product: NULL stock
      {MakeDay(2024, 3, 2), "7891058017392", 0, 0, 0, 0},     // purchase only: no row
  };
  Query vendas(connection_, kSqlTBVendas);
  for (const Case& c : cases) {
    SCOPED_TRACE(IsoDate(c.day) + " " + c.product);
    vendas.Close();
    vendas.SetDate("DATA", c.day);
    vendas.SetText("CODIGOPRODUTO", c.product);
    vendas.Open();
    EXPECT_EQ(vendas.AsFixed("ESTOQUEATUAL").ten_thousandths, c.stock);
    EXPECT_EQ(vendas.AsFixed("QUANTIDADE").ten_thousandths, c.quantity);
    EXPECT_EQ(vendas.AsFixed("VALORVENDA").ten_thousandths, c.value);
    EXPECT_EQ(vendas.AsFixed("VALORDESCONTO").ten_thousandths, c.discount);
  }
}

TEST_F(HostQueriesTest, ComprasOnlyInsideTheCodeRanges) {
  struct Case {
    CalendarDay day;
    const char* product;
    const char* cpfcnpj;  // "" when the result is empty
    std::int64_t quantity, value;
  };
  const std::vector<Case> cases = {
      {MakeDay(2024, 3, 1), "7896714200012", "11.222.333/0001-44", 100000, 355000},   // 1000
      {MakeDay(2024, 3, 1), "7896181911431", "11.222.333/0001-44", 50000, 427500},    // 1126
      {MakeDay(2024, 3, 1), "7891058017392", "", 0, 0},                               // 999
      {MakeDay(2024, 3, 2), "7891058017392", "55.666.777/0001-88", 120000, 1801234},  // 1999, 2000
      {MakeDay(2024, 3, 2), "7891010974602", "55.666.777/0001-88", 60000, 2394000},   // 2122
      {MakeDay(2024, 3, 2), "7896714200012", "", 0, 0},  // 1127 and 2123
  };
  Query compras(connection_, kSqlTBCompras);
  for (const Case& c : cases) {
    SCOPED_TRACE(IsoDate(c.day) + " " + c.product);
    compras.Close();
    compras.SetDate("DATA", c.day);
    compras.SetText("CODIGOPRODUTO", c.product);
    compras.Open();
    EXPECT_EQ(compras.IsEmpty(), std::string(c.cpfcnpj).empty());
    if (compras.IsEmpty()) continue;
    EXPECT_EQ(compras.AsText("CPFCNPJ"), c.cpfcnpj);
    EXPECT_EQ(compras.AsFixed("QUANTIDADE").ten_thousandths, c.quantity);
    EXPECT_EQ(compras.AsFixed("VALORITEMAPOSRATEIO").ten_thousandths, c.value);
  }
}

TEST_F(HostQueriesTest, Medicos) {
  Query medicos(connection_, kSqlTBMedicos);
  const std::vector<std::tuple<CalendarDay, std::string, std::int64_t>> cases = {
      {MakeDay(2024, 3, 3), "123456 SP", 10000},
      {MakeDay(2024, 3, 5), "98765 MG", 20000},
      {MakeDay(2024, 3, 1), "", 0},
  };
  for (const auto& [day, prescriber, quantity] : cases) {
    SCOPED_TRACE(IsoDate(day));
    medicos.Close();
    medicos.SetDate("DATA", day);
    medicos.SetText("CODIGOPRODUTO", "7896181911431");
    medicos.Open();
    EXPECT_EQ(medicos.IsEmpty(), prescriber.empty());
    if (medicos.IsEmpty()) continue;
    EXPECT_EQ(medicos.AsText("REGPROFISSIONAL") + " " + medicos.AsText("UFCONSELHO"), prescriber);
    EXPECT_EQ(medicos.AsFixed("QUANTIDADE").ten_thousandths, quantity);
  }
}

TEST_F(HostQueriesTest, RegisterWritesAndGenerator) {
  Query veltramonde(connection_, kSqlTBVeltramonde);
  veltramonde.Open();
  EXPECT_TRUE(veltramonde.IsEmpty());
  const std::int32_t first = AutoIncremento(connection_, "GEN_VELTRAMONDE_ID");
  EXPECT_EQ(AutoIncremento(connection_, "GEN_VELTRAMONDE_ID"), first + 1);
  EXPECT_EQ(PrimaryKeyColumns(connection_, "PADRAO"), (std::vector<std::string>{"CODIGO"}));

  WriteStatement update(connection_,
                        "UPDATE PADRAO SET VELTRAMONDEDATABASE = :VELTRAMONDEDATABASE "
                        "WHERE CODIGO = :CODIGO");
  update.SetDateTime("VELTRAMONDEDATABASE", DateTime{MakeDay(2024, 3, 5), std::chrono::hours{5}});
  update.SetInteger("CODIGO", 1);
  EXPECT_EQ(update.Execute(), 1u);
  EXPECT_EQ(testdb::QueryOne(*database_, "SELECT VELTRAMONDEDATABASE FROM PADRAO"), "2024-03-05");
}

}  // namespace
}  // namespace veltramonde
