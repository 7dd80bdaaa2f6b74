// The connection's watchdog on Windows, through the tests' Firebird client
// bridge under Wine: a private Firebird server of the test's own
// (testing/private_firebird.h) is frozen, as a hung server, while the
// project's Connection waits on it.
// Every call returns within the bound with ServerNotAnswering; after a
// thaw the next connection works.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <random>
#include <string>

#include "database/connection.h"
#include "database/query.h"
#include "platform/platform.h"
#include "testing/private_firebird.h"
#include "testing/process.h"
#include "testing/unused_port.h"

namespace veltramonde {
namespace {

constexpr std::chrono::milliseconds kBound{3000};
// The bound, the grace of the cancel and time for Wine, the bridge and a
// loaded machine.
constexpr std::chrono::milliseconds kLatest{kBound + std::chrono::milliseconds{5000}};

// A Linux shell command, run by the machine's /bin/sh.
testing_support::ProcessResult Shell(const std::string& command) {
  return testing_support::RunProcess({"/bin/sh", "-c", command});
}

class FrozenServerUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    // The server runs as the firebird user, which owns its data folder.
    database_ = server_.Directory().string() + "/data/frozen.fdb";
    const testing_support::ProcessResult created =
        Shell("printf \"CREATE DATABASE '" + server_.DatabaseString(database_) +
              "';\\nCREATE TABLE LINHAS (ID INTEGER);\\nCOMMIT;\\n"
              "INSERT INTO LINHAS SELECT ROW_NUMBER() OVER () FROM RDB\\$TYPES ROWS "
              "120;\\nCOMMIT;\\n\" | "
              "isql-fb -q -b -u SYSDBA -p '" +
              password_ + "'");
    ASSERT_EQ(created.exit_code, 0) << created.output;
  }

  void TearDown() override {
    server_.Stop();  // a frozen server too
    Shell("rm -rf '" + server_.Directory().string() + "'");
  }

  void PointAt(Connection& connection) {
    // The bridge, by its full path: the client a shop would name in
    // "[Veltramonde] ClienteFirebird".
    connection.Params() = {"DriverID=FB",
                           "Database=" + database_,
                           "User_Name=SYSDBA",
                           "Password=" + password_,
                           "Server=127.0.0.1",
                           "Port=" + std::to_string(server_.Port()),
                           std::string("ClientLibrary=") + VT_FBCLIENT_BRIDGE};
  }

  static int CountRows(Connection& connection) {
    Query count(connection, "SELECT COUNT(*) AS N FROM LINHAS");
    count.Open();
    return count.AsInteger("N");
  }

  const std::string password_ = "vt-frozen-" + std::to_string(std::random_device{}());
  const int port_ = testing_support::UnusedPort();
  testdb::PrivateFirebird server_{port_, "/var/tmp/vt-frozen-server-" + std::to_string(port_),
                                  password_};
  std::string database_;
};

TEST_F(FrozenServerUnderWine, CallsReturnWithinTheBoundAndTheNextConnectWorks) {
  Connection connection(Platform::Default(), kBound);
  PointAt(connection);
  connection.Connect();
  ASSERT_EQ(CountRows(connection), 120);

  server_.Freeze();
  const auto start = std::chrono::steady_clock::now();
  try {
    CountRows(connection);
    ADD_FAILURE() << "expected ServerNotAnswering";
  } catch (const ServerNotAnswering& error) {
    EXPECT_NE(std::string(error.what()).find("The database server did not answer for 3 seconds"),
              std::string::npos)
        << error.what();
    EXPECT_FALSE(error.IsConnectionLost());
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kBound);
  EXPECT_LT(waited, kLatest);
  EXPECT_FALSE(connection.Connected());

  // A connect to the frozen server is bounded too.
  const auto connect_start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.Connect(), ServerNotAnswering);
  EXPECT_LT(std::chrono::steady_clock::now() - connect_start, kLatest);

  server_.Thaw();
  Connection again(Platform::Default(), kBound);
  PointAt(again);
  again.Connect();
  EXPECT_EQ(CountRows(again), 120);
}

}  // namespace
}  // namespace veltramonde
