// The export cycle on the real Firebird test server: whatever path a cycle
// takes, it ends with every read query closed, the connection closed, the
// schedule re-armed one cycle interval ahead and no local file left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/cycle_lock.h"
#include "platform/testing/fake_platform.h"
#include "service/service_object.h"
#include "testing/ftp_server.h"
#include "testing/scoped_temp_dir.h"
#include "testing/test_database.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// The real platform with the clock pinned and the executable's directory
// chosen by the test.
class CycleTestPlatform : public FakePlatform {
 public:
  explicit CycleTestPlatform(fs::path directory) {
    executable_directory = std::move(directory);
    PinClock({MakeDay(2024, 3, 6), std::chrono::hours{9} + std::chrono::minutes{15}});
  }
};

struct CycleCase {
  const char* what;
  const char* servidor;
  const char* senha;
  const char* setup_sql;
  const char* log_contains;  // "" for no log entry
};

TEST(ExportCycle, EveryPathClosesTheQueriesDisconnectsAndReArmsTheSchedule) {
  const CycleCase cases[] = {
      {"not the database server", "outro-servidor.invalid", "${SENHA}", "", ""},
      {"both passwords refused", "localhost", "errada", "",
       "Falha na conexão com o banco de dados!!!"},
      {"export switched off", "localhost", "${SENHA}", "UPDATE PADRAO SET VELTRAMONDEATIVAR = 'N'",
       ""},
      {"nothing to export", "localhost", "${SENHA}",
       "UPDATE PADRAO SET VELTRAMONDEDATABASE = '2024-03-05'", ""},
      {"assembly fails", "localhost", "${SENHA}", "DROP TABLE ITENSSAIDACONTROLADOS",
       "ITENSSAIDACONTROLADOS"},
      {"upload fails", "localhost", "${SENHA}", "", "FTP: connection or login to 127.0.0.1:1"},
  };
  const std::string password = testdb::TestServerCoordinates().password;
  const testing_support::ScopedTempDir scratch("vt-export-cycle");
  const fs::path directory = scratch.Path() / "exe";
  fs::path database;
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(directory);
    fs::create_directories(directory);
    database = testdb::CreateSeededDatabase(testdb::RunName("export_cycle"));
    if (*c.setup_sql) testdb::RunSql(database, c.setup_sql);
    std::string senha = c.senha;
    if (senha == "${SENHA}") senha = password;
    std::ofstream(directory / "Tarvesk.ini")
        << "[Tarvesk]\nServidor=" << c.servidor << "\nCaminho=" << database.string()
        << "\nSenhaPrincipal=" << senha
        << "\n[Veltramonde]\nHostFTP=127.0.0.1\nPortaFTP=1\nPortaBanco="
        << testdb::TestServerCoordinates().port << "\n";

    CycleTestPlatform platform(directory);
    EventLoop loop;
    TSrvVeltramonde service(platform, loop);
    service.Timer1.SetInterval(60000);
    service.Timer1.SetEnabled(true);

    EXPECT_NO_THROW(service.Timer1Timer());

    EXPECT_TRUE(service.Timer1.Enabled());
    EXPECT_EQ(service.Timer1.Interval(), 3600000u);
    EXPECT_FALSE(service.Connquillamor.Connected());
    for (const Query* query :
         {&service.queries.TBPadrao, &service.queries.TBDatas, &service.queries.TBVendas,
          &service.queries.TBCompras, &service.queries.TBAtendimentos, &service.queries.TBMedicos,
          &service.queries.TBDatasAtendimento}) {
      EXPECT_FALSE(query->Active()) << query->Sql();
    }
    std::string log;
    if (fs::exists(directory / "Veltramonde.log")) {
      std::ifstream in(directory / "Veltramonde.log", std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      log = codepage::AnsiToUtf8(text.str());
    }
    if (*c.log_contains) {
      EXPECT_NE(log.find(c.log_contains), std::string::npos) << log;
      EXPECT_EQ(log.find("\r\n\r\n", 2), std::string::npos) << "more than one entry: " << log;
    } else {
      EXPECT_EQ(log, "");
    }
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "Tarvesk.ini" || name == "Veltramonde.log" ||
                  name == "Veltramonde.log.lock" || name == "Veltramonde.lock" ||
                  name == "Veltramonde.status")
          << "left behind: " << name;
    }
  }
  if (!HasFailure()) {
    fs::remove_all(directory);
    testdb::DropTestDatabase(database);
  }
}

// The service's own cycle, when another process's cycle holds the lock,
// skips its turn at once: no database work, no log entry, one journal entry
// at warning priority, and the schedule re-armed for the next turn.
TEST(ExportCycle, TheServiceSkipsATurnWhileAnotherCycleHoldsTheLock) {
  const testing_support::ScopedTempDir scratch("vt-export-skip");
  const fs::path directory = scratch.Path();
  std::ofstream(directory / "Tarvesk.ini") << "[Tarvesk]\nServidor=localhost\n";
  const fs::path journal = directory / "journal";
  ::setenv("SRVVELTRAMONDE_TEST_JOURNAL", journal.c_str(), 1);
  CycleTestPlatform platform(directory);
  EventLoop loop;
  TSrvVeltramonde service(platform, loop);
  ::unsetenv("SRVVELTRAMONDE_TEST_JOURNAL");
  const auto other_cycle = CycleLock::Acquire(service.LockFile(), std::chrono::milliseconds(0));
  ASSERT_NE(other_cycle, nullptr);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(service.Timer1Timer());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

  EXPECT_EQ(service.LastCycle().outcome, CycleOutcome::kLockHeld);
  EXPECT_TRUE(service.Timer1.Enabled());
  EXPECT_FALSE(fs::exists(directory / "Veltramonde.log"));
  EXPECT_FALSE(fs::exists(service.StatusFile()));
  std::ifstream in(journal, std::ios::binary);
  std::ostringstream entries;
  entries << in.rdbuf();
  EXPECT_EQ(
      entries.str().rfind("PRIORITY=4\nMESSAGE=Export cycle: another cycle running: this turn "
                          "is skipped\nOUTCOME=another cycle running\n",
                          0),
      0u)
      << entries.str();
}

// A cycle that starts a second before midnight and ends after it keeps its
// day: the period, dataEnvi, the file name and the register's date are all
// of the day it started, so that the next day's document gets a name of its
// own on the receiver.
TEST(ExportCycle, ACycleThatCrossesMidnightKeepsTheDayItStarted) {
  testing_support::FtpServer ftp;
  ASSERT_TRUE(ftp.Running()) << ftp.StartOutput();
  const testing_support::ScopedTempDir scratch("vt-export-midnight");
  const fs::path directory = scratch.Path() / "exe";
  fs::create_directories(directory);
  const fs::path database = testdb::CreateSeededDatabase(testdb::RunName("export_midnight"));
  std::ofstream(directory / "Tarvesk.ini")
      << "[Tarvesk]\nServidor=localhost\nCaminho=" << database.string()
      << "\nSenhaPrincipal=" << testdb::TestServerCoordinates().password
      << "\n[Veltramonde]\nHostFTP=127.0.0.1\nPortaFTP=" << ftp.Port()
      << "\nPortaBanco=" << testdb::TestServerCoordinates().port << "\n";

  // The first reading of the clock is before midnight, every later one after.
  FakePlatform platform(
      {DateTime{MakeDay(2024, 3, 5),
                std::chrono::hours{23} + std::chrono::minutes{59} + std::chrono::seconds{59}},
       DateTime{MakeDay(2024, 3, 6), std::chrono::seconds{1}}});
  platform.executable_directory = directory;
  EventLoop loop;
  TSrvVeltramonde service(platform, loop);
  service.Timer1Timer();

  EXPECT_EQ(service.LastCycle().outcome, CycleOutcome::kExported) << service.LastCycle().reason;
  const std::string name = "Movimentacao_Veltramonde_001112220001332024-03-05.xml";
  ASSERT_TRUE(fs::exists(ftp.Root() / name));
  std::ifstream in(ftp.Root() / name, std::ios::binary);
  std::ostringstream document;
  document << in.rdbuf();
  EXPECT_NE(document.str().find("<dataEnvi>20240305</dataEnvi><dataInic>20240301</dataInic>"
                                "<dataFina>20240304</dataFina>"),
            std::string::npos)
      << document.str();
  EXPECT_EQ(testdb::QueryRows(database,
                              "SELECT DATAENVIO, PERIODOFINAL, NOMEARQUIVO FROM "
                              "VELTRAMONDE"),
            (std::vector<std::vector<std::string>>{{"2024-03-05", "2024-03-04", name}}));
  testdb::DropTestDatabase(database);
}

}  // namespace
}  // namespace veltramonde
