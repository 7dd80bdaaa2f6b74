#include "service/movement_assembly.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "database/host_queries.h"
#include "document/document_file.h"
#include "platform/codepage.h"
#include "platform/testing/fake_platform.h"
#include "service/cycle_steps.h"
#include "testing/database_suite.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadBytes;

// Up to the first `size` bytes of the file; "" when there is none.
std::string ReadPrefix(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// `sql` (one of the host's period statements) for the days first..last,
// without its ORDER BY.
std::string ForPeriod(std::string sql, CalendarDay first, CalendarDay last) {
  sql = sql.substr(0, sql.rfind("ORDER BY"));
  for (const auto& [name, day] : {std::pair{std::string(":DATAINICIAL"), first},
                                  std::pair{std::string(":DATAFINAL"), last}}) {
    const std::string value = "DATE '" + IsoDate(day) + "'";
    for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name)) {
      sql.replace(at, name.size(), value);
    }
  }
  return sql;
}

// "YYYYMMDD" as "YYYY-MM-DD".
std::string Dashed(const std::string& day) {
  return day.size() == 8 ? day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6) : day;
}

// A value text ("-12.34") in hundredths.
std::int64_t Hundredths(const std::string& value) {
  const std::size_t point = value.find('.');
  EXPECT_NE(point, std::string::npos) << value;
  const bool negative = !value.empty() && value[0] == '-';
  const std::int64_t whole = std::stoll(value.substr(0, point));
  const std::int64_t cents = std::stoll(value.substr(point + 1));
  return whole * 100 + (negative ? -cents : cents);
}

// Checks a written movement document against the host database, by what it
// must hold rather than by walking the queries again: it is well-formed XML;
// its header names the period; its <produto> elements are exactly the
// distinct (day, product) pairs of the period, each once; its <dadosDia>
// are exactly the period's days with movement, and their attendances add up
// to the distinct sales of those days; and its sales add up to the period's
// sales of those pairs (within the rounding of one hundredth a pair).
void ExpectDocumentOfHost(const fs::path& file, const fs::path& database, int port,
                          CalendarDay first, CalendarDay last, std::int64_t pairs_written) {
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_file(file.c_str(), pugi::parse_default, pugi::encoding_latin1);
  ASSERT_TRUE(result) << "not well-formed: " << result.description();
  const pugi::xml_node loja = parsed.child("centraliza").child("movimento").child("loja");
  const pugi::xml_node cabecalho = parsed.child("centraliza").child("cabecalho");
  EXPECT_EQ(Dashed(cabecalho.child_value("dataInic")), IsoDate(first));
  EXPECT_EQ(Dashed(cabecalho.child_value("dataFina")), IsoDate(last));

  std::set<std::vector<std::string>> pairs;
  std::int64_t produtos = 0;
  std::int64_t sales = 0;
  for (const pugi::xml_node produto : loja.child("dadosMovimento").children("produto")) {
    ++produtos;
    pairs.insert({Dashed(produto.child_value("data")), produto.child_value("codigo")});
    sales += Hundredths(produto.child_value("venda"));
  }
  EXPECT_EQ(produtos, pairs_written);
  EXPECT_EQ(static_cast<std::int64_t>(pairs.size()), produtos) << "a pair written twice";
  const std::vector<std::vector<std::string>> host_pairs =
      testdb::QueryRows(database, ForPeriod(kSqlTBDatas, first, last), port);
  EXPECT_EQ(pairs, std::set<std::vector<std::string>>(host_pairs.begin(), host_pairs.end()));

  std::vector<std::vector<std::string>> days;
  std::int64_t attendances = 0;
  for (const pugi::xml_node dia : loja.child("resumo").children("dadosDia")) {
    days.push_back({Dashed(dia.child_value("data"))});
    attendances += std::stoll(dia.child_value("quantidadeAtendimentos"));
  }
  EXPECT_EQ(days,
            testdb::QueryRows(
                database, ForPeriod(kSqlTBDatasAtendimento, first, last) + " ORDER BY 1", port));
  const std::string between =
      " BETWEEN DATE '" + IsoDate(first) + "' AND DATE '" + IsoDate(last) + "'";
  const std::string host_attendances = testdb::QueryOne(
      database,
      "SELECT COALESCE(SUM(N), 0) FROM (SELECT DATA, COUNT(DISTINCT VENDA) AS N FROM VENDAS "
      "WHERE DATA" +
          between + " AND CANCELAMENTO IS NULL GROUP BY DATA)",
      port);
  EXPECT_EQ(attendances, std::stoll(host_attendances));

  const std::string host_sales = testdb::QueryOne(
      database,
      "SELECT COALESCE(SUM(V.PRECOTOTAL), 0) FROM VENDAS_CONVERTIDA_FP V WHERE V.DATA" + between +
          " AND EXISTS (SELECT 1 FROM (" + ForPeriod(kSqlTBDatas, first, last) +
          ") P WHERE P.DATA = V.DATA AND P.CODIGOPRODUTO = V.CODIGOPRODUTO)",
      port);
  const double difference = static_cast<double>(sales) - std::stod(host_sales) * 100;
  EXPECT_LE(std::abs(difference), 0.5 * static_cast<double>(produtos) + 1)
      << "document " << sales << " hundredths, host " << host_sales;
}

// A host database like a month of a busy shop, made on the server by one
// EXECUTE BLOCK: 150 products on each of `days` days from 2025-01-01, sold
// (some lines cancelled), bought inside and outside the purchase codes, and
// dispensed as controlled drugs; about 135 (day, product) pairs a day.
std::string GeneratedMonthSql(int days) {
  return "INSERT INTO PADRAO (CODIGO, CGC, VELTRAMONDEATIVAR) VALUES (1, '00.111.222/0001-33', "
         "'Y');\n"
         "SET TERM ^ ;\n"
         "EXECUTE BLOCK AS\n"
         "  DECLARE d INTEGER = 0; DECLARE p INTEGER = 0; DECLARE dia DATE;\n"
         "  DECLARE codigo VARCHAR(20);\n"
         "BEGIN\n"
         "  WHILE (p < 150) DO BEGIN\n"
         "    INSERT INTO PRODUTOS (CODIGO, DESCRICAO, ESTOQUEATUAL)\n"
         "    VALUES ('789' || :p, 'PRODUTO ' || :p, :p * 1.25 - 7);\n"
         "    p = p + 1;\n"
         "  END\n"
         "  WHILE (d < " +
         std::to_string(days) +
         ") DO BEGIN\n"
         "    dia = DATEADD(d DAY TO DATE '2025-01-01');\n"
         "    p = 0;\n"
         "    WHILE (p < 150) DO BEGIN\n"
         "      codigo = '789' || MOD(p * 7 + d, 150);\n"
         "      IF (MOD(p + d, 9) <> 0) THEN BEGIN\n"
         "        INSERT INTO VENDAS (VENDA, DATA, CODIGOPRODUTO, QUANTIDADE, PRECOTOTAL,\n"
         "                            CANCELAMENTO)\n"
         "        VALUES (:d * 1000 + :p / 3, :dia, :codigo, 1, 2.5,\n"
         "                IIF(MOD(:p, 17) = 0, CAST(:dia AS TIMESTAMP), NULL));\n"
         "        INSERT INTO VENDAS_CONVERTIDA_FP (DATA, CODIGOPRODUTO, QUANTIDADE, PRECOTOTAL,\n"
         "                                          DESCONTO)\n"
         "        VALUES (:dia, :codigo, MOD(:p, 4) + 1, :p * 1.1 + 0.005, MOD(:p, 3) * 0.125);\n"
         "      END\n"
         "      IF (MOD(p, 5) = 0) THEN BEGIN\n"
         "        INSERT INTO NOTASENTRADASESAIDAS (SEQUENCIAL, DATA, CPFCNPJ)\n"
         "        VALUES (1000000 + :d * 1000 + :p, :dia, '11.222.333/0001-' || MOD(:p, 90));\n"
         "        INSERT INTO ITENSENTRADASESAIDAS (SEQNOTAFISCAL, CODIGOPRODUTO, CFOP, "
         "QUANTIDADE,\n"
         "                                          VALORITEMAPOSRATEIO)\n"
         "        VALUES (1000000 + :d * 1000 + :p, :codigo,\n"
         "                IIF(MOD(:p, 10) = 0, 1102, IIF(MOD(:p, 15) = 0, 2123, 2000)),\n"
         "                MOD(:p, 7) + 1, :p * 3.33);\n"
         "      END\n"
         "      IF (MOD(p, 11) = 0) THEN BEGIN\n"
         "        INSERT INTO SAIDACONTROLADOS (SEQUENCIAL, DATAVENDA, REGPROFISSIONAL, "
         "UFCONSELHO)\n"
         "        VALUES (1000000 + :d * 1000 + :p, :dia, 'CRM ' || :p, 'SP');\n"
         "        INSERT INTO ITENSSAIDACONTROLADOS (SEQUENCIALSAIDA, CODIGOPRODUTO, QUANTIDADE)\n"
         "        VALUES (1000000 + :d * 1000 + :p, :codigo, 1);\n"
         "      END\n"
         "      p = p + 1;\n"
         "    END\n"
         "    d = d + 1;\n"
         "  END\n"
         "END^\n"
         "SET TERM ; ^\n";
}

class AssemblyTest : public testdb::ConnectedDatabaseSuite<AssemblyTest> {
 public:
  static std::filesystem::path MakeDatabase() {
    return testdb::CreateSeededDatabase(testdb::RunName("assembly"));
  }

 protected:
  AssemblyTest() { platform_.PinClock(DateTime{MakeDay(2024, 3, 6), std::chrono::hours{9}}); }

  void SetUp() override {
    ConnectedDatabaseSuite::SetUp();
    if (HasFatalFailure()) return;
    queries_.TBPadrao.Open();
  }

  // The document's <produto> elements by "day code", each as its text.
  static std::map<std::string, std::string> ProductsByKey(const std::string& text) {
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(text.c_str()));
    std::map<std::string, std::string> result;
    for (pugi::xml_node produto : parsed.child("centraliza")
                                      .child("movimento")
                                      .child("loja")
                                      .child("dadosMovimento")
                                      .children("produto")) {
      std::ostringstream element;
      produto.print(element, "", pugi::format_raw);
      result[std::string(produto.child_value("data")) + " " + produto.child_value("codigo")] =
          element.str();
    }
    return result;
  }

  // The text of the document written for the period: the file without its
  // line end, back in UTF-8.
  std::string Build(CalendarDay first, CalendarDay last) {
    const fs::path file = scratch_.Path() / "documento.xml";
    WriteMovementDocument(queries_.ForAssembly(), platform_.Now().day, first, last, file);
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    return codepage::AnsiToUtf8(bytes.substr(0, bytes.size() - 2));
  }

  testing_support::ScopedTempDir scratch_{"vt-assembly"};

  HostReadQueries queries_{connection_};
};

TEST_F(AssemblyTest, EveryDayAndProductOfThePeriodWithItsFirstPurchaseAndPrescription) {
  const std::string text = Build(MakeDay(2024, 3, 1), MakeDay(2024, 3, 5));

  EXPECT_EQ(text.substr(0, text.find("<dadosMovimento>")),
            "<centraliza xmlns=\"urn:CENTRALIZA-schema\"><cabecalho><dataEnvi>20240306</dataEnvi>"
            "<dataInic>20240301</dataInic><dataFina>20240305</dataFina>"
            "<cnpjClie>00111222000133</cnpjClie></cabecalho><movimento><loja>"
            "<CNPJ>00111222000133</CNPJ>");

  const std::map<std::string, std::string> expected = {
      {"20240301 7896714200012",
       "<produto><data>20240301</data><codigo>7896714200012</codigo><venda>10.50</venda>"
       "<quantidadeVenda>3.00</quantidadeVenda><descontoVenda>0.50</descontoVenda>"
       "<estoqueAtual>120.00</estoqueAtual><dadosCompra><dataNota>20240301</dataNota>"
       "<precoCompra>3.55</precoCompra><quantidadeCompra>10.00</quantidadeCompra>"
       "<CNPJdistribuidor>11222333000144</CNPJdistribuidor></dadosCompra></produto>"},
      {"20240301 7896181911431", ""},
      {"20240301 7891058017392", ""},
      {"20240302 7891058017392",
       "<produto><data>20240302</data><codigo>7891058017392</codigo><venda>0.00</venda>"
       "<quantidadeVenda>0.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>0.00</estoqueAtual><dadosCompra><dataNota>20240302</dataNota>"
       "<precoCompra>15.01</precoCompra><quantidadeCompra>12.00</quantidadeCompra>"
       "<CNPJdistribuidor>55666777000188</CNPJdistribuidor></dadosCompra></produto>"},
      {"20240302 7891010974602", ""},
      {"20240303 7896714200012", ""},
      {"20240303 7896181911431",
       "<produto><data>20240303</data><codigo>7896181911431</codigo><venda>36.80</venda>"
       "<quantidadeVenda>2.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>18.00</estoqueAtual><medico><crm>123456</crm><uf>SP</uf>"
       "<quantidade>1.00</quantidade></medico></produto>"},
      {"20240303 7891010974602", ""},
      {"20240304 7896714200012", ""},
      {"20240304 AVULSO01",
       "<produto><data>20240304</data><codigo>AVULSO01</codigo><venda>4.99</venda>"
       "<quantidadeVenda>1.00</quantidadeVenda><descontoVenda>0.00</descontoVenda>"
       "<estoqueAtual>0.00</estoqueAtual></produto>"},
  };
  const std::map<std::string, std::string> actual = ProductsByKey(text);
  ASSERT_EQ(actual.size(), expected.size()) << text;
  for (const auto& [key, produto] : expected) {
    ASSERT_TRUE(actual.count(key)) << key << " missing from " << text;
    if (!produto.empty()) {
      EXPECT_EQ(actual.at(key), produto) << key;
    }
  }

  EXPECT_NE(text.find("</dadosMovimento><resumo>"
                      "<dadosDia><data>20240301</data><quantidadeAtendimentos>2"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240302</data><quantidadeAtendimentos>0"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240303</data><quantidadeAtendimentos>3"
                      "</quantidadeAtendimentos></dadosDia>"
                      "<dadosDia><data>20240304</data><quantidadeAtendimentos>1"
                      "</quantidadeAtendimentos></dadosDia></resumo></loja></movimento>"
                      "</centraliza>"),
            std::string::npos)
      << text;
}

TEST_F(AssemblyTest, APeriodWithoutMovementHasAnEmptyListAndNoSummary) {
  EXPECT_EQ(Build(MakeDay(2024, 1, 10), MakeDay(2024, 1, 20)),
            "<centraliza xmlns=\"urn:CENTRALIZA-schema\"><cabecalho><dataEnvi>20240306</dataEnvi>"
            "<dataInic>20240110</dataInic><dataFina>20240120</dataFina>"
            "<cnpjClie>00111222000133</cnpjClie></cabecalho><movimento><loja>"
            "<CNPJ>00111222000133</CNPJ><dadosMovimento></dadosMovimento></loja></movimento>"
            "</centraliza>");
}

// A file that cannot be created fails the document and is left as it was;
// a document that fails after its file was made leaves no file.
TEST_F(AssemblyTest, FailureLeavesNoFileOfItsOwnAndRemovesNothingElse) {
  const MovementQueries queries = queries_.ForAssembly();
  const fs::path directory = scratch_.Path() / "a directory";
  fs::create_directories(directory);
  EXPECT_THROW(WriteMovementDocument(queries, MakeDay(2024, 3, 6), MakeDay(2024, 3, 1),
                                     MakeDay(2024, 3, 5), directory),
               Error);
  EXPECT_TRUE(fs::is_directory(directory));

  // The days' query fails once the products have been written.
  Query broken(connection_,
               "SELECT DATA FROM NO_SUCH_TABLE WHERE DATA BETWEEN :DATAINICIAL AND :DATAFINAL");
  HostReadQueries& q = queries_;
  const MovementQueries failing{q.TBPadrao,  q.TBDatas, q.TBVendas,      q.TBCompras,
                                q.TBMedicos, broken,    q.TBAtendimentos};
  const fs::path file = scratch_.Path() / "failed.xml";
  EXPECT_THROW(WriteMovementDocument(failing, MakeDay(2024, 3, 6), MakeDay(2024, 3, 1),
                                     MakeDay(2024, 3, 5), file),
               DatabaseError);
  EXPECT_FALSE(fs::exists(file));
}

// The streamed document against the whole tree on a generated month: every
// byte the same, over many fetch batches of the pairs' walk.
class GeneratedMonthTest : public testdb::ConnectedDatabaseSuite<GeneratedMonthTest> {
 public:
  static fs::path MakeDatabase() {
    const fs::path database =
        testdb::CreateTestDatabase(testdb::RunName("assembly_month"), {testdb::HostSchemaScript()});
    testdb::RunSql(database, GeneratedMonthSql(20));
    return database;
  }

 protected:
  GeneratedMonthTest() { platform_.PinClock(DateTime{MakeDay(2025, 2, 1), std::chrono::hours{9}}); }

  testing_support::ScopedTempDir scratch_{"vt-assembly-month"};
};

TEST_F(GeneratedMonthTest, HoldsEveryPairAndDayOfThePeriodWithItsTotals) {
  HostReadQueries queries(connection_);
  queries.TBPadrao.Open();
  struct Case {
    const char* what;
    CalendarDay first;
    CalendarDay last;
    std::int64_t min_pairs;
  };
  const Case cases[] = {
      {"the month", MakeDay(2025, 1, 1), MakeDay(2025, 1, 20), 2000},
      {"one day", MakeDay(2025, 1, 7), MakeDay(2025, 1, 7), 100},
      {"no movement", MakeDay(2025, 3, 1), MakeDay(2025, 3, 31), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path streamed = scratch_.Path() / "streamed.xml";
    std::vector<AssemblyProgress> told;
    const MovementDocumentSummary summary =
        WriteMovementDocument(queries.ForAssembly(), MakeDay(2025, 2, 1), c.first, c.last, streamed,
                              [&](const AssemblyProgress& p) { told.push_back(p); });
    EXPECT_EQ(summary.bytes, fs::file_size(streamed));
    EXPECT_GE(summary.pairs, c.min_pairs);
    EXPECT_EQ(summary.restarts, 0);
    ExpectDocumentOfHost(streamed, *database_, 0, c.first, c.last, summary.pairs);

    // The observer: after each pair, once all are written, and at the end,
    // never going back; the last report is the summary's, every day done.
    const std::int64_t days = (c.last - c.first).count() + 1;
    ASSERT_EQ(static_cast<std::int64_t>(told.size()), summary.pairs + 2);
    bool some_days_done = false;
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].days, days);
      EXPECT_EQ(told[i].pairs,
                std::min<std::int64_t>(static_cast<std::int64_t>(i) + 1, summary.pairs));
      if (i > 0) {
        EXPECT_GE(told[i].days_done, told[i - 1].days_done);
        EXPECT_GE(told[i].bytes, told[i - 1].bytes);
      }
      some_days_done |= told[i].days_done > 0 && told[i].days_done < days;
    }
    EXPECT_EQ(some_days_done, days > 1 && summary.pairs > 0) << "days done as the walk goes";
    // After each pair, the days before its day are done.
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_file(streamed.c_str(), pugi::parse_default, pugi::encoding_latin1));
    std::size_t pair = 0;
    for (const pugi::xml_node produto : parsed.child("centraliza")
                                            .child("movimento")
                                            .child("loja")
                                            .child("dadosMovimento")
                                            .children("produto")) {
      CalendarDay day;
      ASSERT_TRUE(ParseIsoDate(Dashed(produto.child_value("data")), day));
      EXPECT_EQ(told[pair++].days_done, (day - c.first).count());
    }
    EXPECT_EQ(told[summary.pairs].days_done, days) << "once all pairs are written";
    EXPECT_EQ(told.back().days_done, days);
    EXPECT_EQ(told.back().bytes, summary.bytes);
  }
}

// The assembly on a private server that the test kills while the pairs are
// walked, each time a pass has got its first 64 KiB into the file (a few
// hundred pairs in); the server is back after the first reconnection pause.
class AssemblyRestartTest : public testdb::PrivateServerSuite<AssemblyRestartTest> {
 public:
  static fs::path MakeDatabase() {
    const fs::path database = testdb::CreateTestDatabase(testdb::RunName("assembly_restart"),
                                                         {testdb::HostSchemaScript()});
    testdb::RunSql(database, GeneratedMonthSql(10));
    return database;
  }

 protected:
  AssemblyRestartTest() {
    platform_.PinClock(DateTime{MakeDay(2025, 2, 1), std::chrono::hours{9}});
  }

  // Writes the month to `file` while killing the server up to `losses`
  // times; `after_loss` runs once the server is back, before the
  // reconnection. Returns the number of kills.
  //
  // A kill and the start after it never overlap (a kill that ended after the
  // start would take the new server's pid file with it, and the next kill
  // would find no server). Each kill waits for a pass that began after the
  // last start and has written to the file: the pause marks the file stale,
  // and only the next pass's own text replaces the mark.
  int WriteUnderFire(HostReadQueries& queries, const fs::path& file, int losses,
                     const std::function<void()>& after_loss, MovementDocumentSummary* summary) {
    static constexpr std::string_view kStale = "stale";
    std::mutex server;  // held across a kill and across a start
    int kills = 0;
    bool armed = true;  // a pass may write the document's text next
    std::atomic<bool> done{false};
    std::thread killer([&] {
      while (!done) {
        {
          std::lock_guard lock(server);
          const std::string start = ReadPrefix(file, kStale.size());
          if (armed && kills < losses && !start.empty() && start != kStale) {
            armed = false;
            server_->Kill();
            ++kills;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    platform_.on_sleep = [&] {
      std::lock_guard lock(server);
      server_->Start();
      after_loss();
      std::ofstream(file, std::ios::binary | std::ios::trunc) << kStale;
      armed = true;
    };
    try {
      *summary = WriteMovementDocument(queries.ForAssembly(), MakeDay(2025, 2, 1),
                                       MakeDay(2025, 1, 1), MakeDay(2025, 1, 10), file);
    } catch (...) {
      done = true;
      killer.join();
      throw;
    }
    done = true;
    killer.join();
    return kills;
  }

  testing_support::ScopedTempDir scratch_{"vt-assembly-restart"};
};

// Rows the host commits on an earlier day between the loss and the retry
// would shift a resumed walk; the document starts again and drops none.
TEST_F(AssemblyRestartTest, HostCommitsToEarlierDaysBetweenLossAndRetryDropNoPair) {
  HostReadQueries queries(connection_);
  queries.TBPadrao.Open();
  const fs::path file = scratch_.Path() / "streamed.xml";
  bool committed = false;
  MovementDocumentSummary summary;
  const int kills = WriteUnderFire(
      queries, file, 1,
      [&] {
        if (committed) return;
        committed = true;
        testdb::RunSql(
            *database_,
            "SET TERM ^ ;\n"
            "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN\n"
            "  WHILE (i < 30) DO BEGIN\n"
            "    INSERT INTO VENDAS (VENDA, DATA, CODIGOPRODUTO, QUANTIDADE, PRECOTOTAL)\n"
            "    VALUES (900000 + :i, DATE '2025-01-01', 'NOVO' || :i, 1, 1);\n"
            "    i = i + 1;\n"
            "  END\n"
            "END^\n"
            "SET TERM ; ^\n",
            port_);
      },
      &summary);
  ASSERT_EQ(kills, 1);
  EXPECT_TRUE(committed);
  EXPECT_EQ(summary.restarts, 1);

  // The document holds every pair as the host holds it now, the new ones
  // included.
  ExpectDocumentOfHost(file, *database_, port_, MakeDay(2025, 1, 1), MakeDay(2025, 1, 10),
                       summary.pairs);
  const std::string document = ReadBytes(file);
  std::int64_t novos = 0;
  for (std::size_t at = document.find("<codigo>NOVO"); at != std::string::npos;
       at = document.find("<codigo>NOVO", at + 1)) {
    ++novos;
  }
  EXPECT_EQ(novos, 30);
}

TEST_F(AssemblyRestartTest, GivesUpAfterBoundedRestartsAndRemovesTheFile) {
  HostReadQueries queries(connection_);
  queries.TBPadrao.Open();
  const fs::path file = scratch_.Path() / "streamed.xml";
  MovementDocumentSummary summary;
  try {
    WriteUnderFire(
        queries, file, kMaxDocumentRestarts + 1, [] {}, &summary);
    FAIL() << "expected an error";
  } catch (const DatabaseError& error) {
    FAIL() << "the database's error, not the assembly's: " << error.what();
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("re-established 4 times"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(connection_.Connected());
}

}  // namespace
}  // namespace veltramonde
