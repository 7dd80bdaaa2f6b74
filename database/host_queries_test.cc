/*
 * Runs the host statements through Query and WriteStatement against a seeded database and compares
 * what comes back with known values. Tests with several cases keep one query and, for each case,
 * close it, store new parameters and open it again, because Open() does nothing on a query that is
 * still open. Amounts are compared as whole ten-thousandths, so 3 units are written 30000. The
 * Padrao test expects the seeded date that RegisterWritesAndGenerator overwrites, so it must read
 * the row before that write.
 */
#include "database/host_queries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/query.h"
#include "database/schema_queries.h"
#include "database/write_statement.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

// The seeded host database: a week of movement (see database/sql/seed.sql).
class HostQueriesTest : public testdb::ConnectedDatabaseSuite<HostQueriesTest> {
 public:
  // Static, so it can be called through the class given to the suite template, without a fixture
  // object.
  static std::filesystem::path MakeDatabase() {
    return testdb::CreateSeededDatabase(testdb::RunName("c1_host"));
  }
};

TEST_F(HostQueriesTest, Padrao) {
  Query padrao(connection_, kSqlTBPadrao);
  padrao.Open();
  EXPECT_EQ(padrao.AsText("CGC"), "00.111.222/0001-33");
  EXPECT_EQ(padrao.AsText("VELTRAMONDEATIVAR"), "Y");
  // The same column is read in both forms: a day with a zero time of day gives text without hours.
  EXPECT_EQ(padrao.AsText("VELTRAMONDEDATABASE"), "29/02/2024");
  EXPECT_EQ(padrao.AsDateTime("VELTRAMONDEDATABASE"), (DateTime{MakeDay(2024, 2, 29), {}}));
  EXPECT_EQ(padrao.AsText("VELTRAMONDEUSUARIOFTP"), "veltramonde");
  EXPECT_EQ(padrao.AsText("VELTRAMONDESENHAFTP"), "segredo");
}

TEST_F(HostQueriesTest, DatasAndDaysWalk) {
  Query datas(connection_, kSqlTBDatas);
  // Both dates occur twice in the statement; one call is enough, since the value is looked up by
  // name at each position.
  datas.SetDate("DATAINICIAL", MakeDay(2024, 3, 1));
  datas.SetDate("DATAFINAL", MakeDay(2024, 3, 5));
  datas.Open();
  ASSERT_FALSE(datas.IsEmpty());
  std::vector<std::string> pairs;
  // First() here only resets the position: the first batch is still held, so the statement does
  // not run again.
  for (datas.First(); !datas.Eof(); datas.Next()) {
    pairs.push_back(IsoDate(datas.AsDateTime("DATA").day) + " " + datas.AsText("CODIGOPRODUTO"));
  }
  // Only the first ten characters, the ISO day, are compared: days must come in order, while
  // products within a day may come in any order.
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.substr(0, 10) < b.substr(0, 10);
  }));
  // A full sort removes the free order within a day, so the lists can be compared whole; a missing
  // or repeated pair still fails. Digits sort before letters, which puts AVULSO01 last.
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
  // Open() already stands on the first row, so no First() is needed. The list is compared
  // unsorted, which also checks that days ascend and do not repeat.
  for (; !days.Eof(); days.Next()) listed.push_back(IsoDate(days.AsDateTime("DATA").day));
  EXPECT_EQ(listed,
            (std::vector<std::string>{"2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"}));

  // A period without movement.
  for (Query* query : {&datas, &days}) {
    // Without Close() the following Open() would return at once and the rows of March would still
    // be there.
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
    // A day without attendances must still give a row holding 0. The count alone would not show
    // this, because a column of an empty result also reads as 0.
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
  // In the first case 1200000 is a stock of 120, 30000 is 3 units sold, 105000 is a value of 10.50
  // and 5000 a discount of 0.50.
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
    // Emptiness is not checked here: NULL and a missing row both read as zero, which is what the
    // last two cases rely on.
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
  // The trailing numbers are the codes of the purchase lines behind each case. Codes 1000, 1126
  // and 2122 must give a row, while 999, 1127 and 2123 must give none, so these edges are tried
  // from both sides.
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
    // Fails both ways: on a row where none is expected and on a missing row.
    EXPECT_EQ(compras.IsEmpty(), std::string(c.cpfcnpj).empty());
    // The columns of an empty result would read as "" and zero, so there is nothing more to
    // compare.
    if (compras.IsEmpty()) continue;
    EXPECT_EQ(compras.AsText("CPFCNPJ"), c.cpfcnpj);
    EXPECT_EQ(compras.AsFixed("QUANTIDADE").ten_thousandths, c.quantity);
    EXPECT_EQ(compras.AsFixed("VALORITEMAPOSRATEIO").ten_thousandths, c.value);
  }
}

TEST_F(HostQueriesTest, Medicos) {
  Query medicos(connection_, kSqlTBMedicos);
  // An empty prescriber marks a day on which the query must give no row.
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
    // Registration and state are joined with a blank to match the single expected text, such as
    // "123456 SP".
    EXPECT_EQ(medicos.AsText("REGPROFISSIONAL") + " " + medicos.AsText("UFCONSELHO"), prescriber);
    EXPECT_EQ(medicos.AsFixed("QUANTIDADE").ten_thousandths, quantity);
  }
}

TEST_F(HostQueriesTest, RegisterWritesAndGenerator) {
  Query veltramonde(connection_, kSqlTBVeltramonde);
  veltramonde.Open();
  EXPECT_TRUE(veltramonde.IsEmpty());
  // The generator's starting value is left open; only the step of one between two calls is
  // checked.
  const std::int32_t first = AutoIncremento(connection_, "GEN_VELTRAMONDE_ID");
  EXPECT_EQ(AutoIncremento(connection_, "GEN_VELTRAMONDE_ID"), first + 1);
  EXPECT_EQ(PrimaryKeyColumns(connection_, "PADRAO"), (std::vector<std::string>{"CODIGO"}));

  WriteStatement update(connection_,
                        "UPDATE PADRAO SET VELTRAMONDEDATABASE = :VELTRAMONDEDATABASE "
                        "WHERE CODIGO = :CODIGO");
  // A time of 05:00 is passed along with the day, yet only the day is expected when the column is
  // read back.
  update.SetDateTime("VELTRAMONDEDATABASE", DateTime{MakeDay(2024, 3, 5), std::chrono::hours{5}});
  update.SetInteger("CODIGO", 1);
  EXPECT_EQ(update.Execute(), 1u);
  EXPECT_EQ(testdb::QueryOne(*database_, "SELECT VELTRAMONDEDATABASE FROM PADRAO"), "2024-03-05");
}

}  // namespace
}  // namespace veltramonde
