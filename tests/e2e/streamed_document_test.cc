// The movement document written as it is assembled against the same
// document built whole in memory, on the host database of every end-to-end
// scenario: the two files must hold the same bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "database/connection.h"
#include "database/host_queries.h"
#include "database/query.h"
#include "document/document_file.h"
#include "platform/testing/fake_platform.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"
#include "service/testing/whole_tree_document.h"
#include "testing/run_name.h"
#include "testing/scoped_temp_dir.h"
#include "testing/test_database.h"
#include "tests/e2e/scenario.h"

namespace veltramonde::e2e {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadBytes;

// The periods a scenario exports: the one of its "-export" command, or the
// one its cycle would take from the configuration row; the previous month
// up to yesterday when that is empty.
std::vector<ExportPeriod> PeriodsOf(const Scenario& scenario, Query& padrao, CalendarDay hoje) {
  // `padrao` must already be open, because its fields are read below. Words missing from the
  // command leave `first` or `last` empty. For "-export 2024-01-01 2024-01-31" the result is
  // exactly that period, and the configuration row is not consulted.
  std::istringstream command(scenario.Section("command"));
  std::string sw, first, last;
  command >> sw >> first >> last;
  ExportPeriod exported{};
  if (sw == "-export" && ParseIsoDate(first, exported.first) && ParseIsoDate(last, exported.last)) {
    return {exported};
  }
  std::optional<CalendarDay> ultimo;
  // An empty field leaves `ultimo` unset, so ExportPeriodFor is then called without a
  // last-exported day.
  if (!padrao.AsText("VELTRAMONDEDATABASE").empty()) {
    ultimo = padrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  const ExportPeriod cycle = ExportPeriodFor(ultimo, hoje);
  // An empty cycle period would leave nothing to compare, so the fallback asks again as if no day
  // had been exported yet.
  if (!cycle.Empty()) return {cycle};
  return {ExportPeriodFor(std::nullopt, hoje)};
}

class StreamedDocument : public ::testing::TestWithParam<fs::path> {};

TEST_P(StreamedDocument, SameBytesAsTheWholeTree) {
  const Scenario scenario = ReadScenario(GetParam());
  // The host SQL fills the database and the clock supplies today's date, so a case lacking either
  // is skipped before a database is created.
  if (!scenario.Has("host") || !scenario.Has("clock")) GTEST_SKIP() << "no host database";
  const fs::path database = testdb::CreateTestDatabase(
      testing_support::RunName("stream_" + scenario.name), {testdb::HostSchemaScript()});
  testdb::RunSql(database, scenario.Section("host"));

  FakePlatform platform;
  CalendarDay hoje{};
  // Only the date part is used: "2024-03-05 08:30:00" gives 2024-03-05, and the platform's clock
  // is then pinned to 09:00 of that day whatever time the case names.
  ASSERT_TRUE(ParseIsoDate(scenario.Section("clock").substr(0, 10), hoje));
  platform.PinClock(DateTime{hoje, std::chrono::hours{9}});
  Connection connection(platform);
  testdb::PointAt(connection, database);
  connection.Connect();
  Query padrao(connection, kSqlTBPadrao);
  Query datas(connection, kSqlTBDatas);
  Query vendas(connection, kSqlTBVendas);
  Query compras(connection, kSqlTBCompras);
  Query medicos(connection, kSqlTBMedicos);
  Query datas_atendimento(connection, kSqlTBDatasAtendimento);
  Query atendimentos(connection, kSqlTBAtendimentos);
  // Both writers receive these same queries, the same platform and the same period, so the way the
  // document is produced is what differs between the two files.
  const MovementQueries queries{padrao,      datas, vendas, compras, medicos, datas_atendimento,
                                atendimentos};
  // Opened here because PeriodsOf reads the configuration row before either writer runs.
  padrao.Open();

  testing_support::ScopedTempDir scratch("vt-streamed-e2e");
  for (const ExportPeriod& period : PeriodsOf(scenario, padrao, hoje)) {
    SCOPED_TRACE(IsoDate(period.first) + " to " + IsoDate(period.last));
    const fs::path whole = scratch.Path() / "whole.xml";
    const fs::path streamed = scratch.Path() / "streamed.xml";
    // Holds the in-memory writer's failure instead of ending the test, since some scenarios have
    // data from which no document can be made. It stays "" on success, so a failure of just one
    // writer shows up as a mismatch in either branch below.
    std::string whole_error;
    try {
      WriteDocumentFile(
          whole, BuildWholeMovementDocument(queries, platform, period.first, period.last).XML());
    } catch (const std::exception& error) {
      whole_error = error.what();
    }
    try {
      const MovementDocumentSummary summary =
          WriteMovementDocument(queries, platform, period.first, period.last, streamed);
      EXPECT_EQ(whole_error, "");
      EXPECT_EQ(ReadBytes(streamed), ReadBytes(whole));
      EXPECT_EQ(summary.bytes, fs::file_size(whole));
    } catch (const std::exception& error) {
      // A document that cannot be made fails the same way, and leaves no file.
      EXPECT_EQ(error.what(), whole_error);
      EXPECT_FALSE(fs::exists(streamed));
    }
  }
  // The connection lets go of the database before it is dropped.
  connection.Disconnect();
  testdb::DropTestDatabase(database);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamedDocument, ::testing::ValuesIn(ScenarioFiles(VT_E2E_CASES)),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "no-sales" becomes "no_sales". The names must also
                           // be unique, so two case files may not differ only in punctuation.
                           std::string name = info.param.stem().string();
                           for (char& c : name) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold for non-ASCII bytes, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace veltramonde::e2e
