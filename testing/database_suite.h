// Test suites that share one test database: made before the suite's first
// test by the suite's own `static std::filesystem::path MakeDatabase()`,
// dropped after its last test.
//
//   class ReadingTest : public testdb::ConnectedDatabaseSuite<ReadingTest> {
//    public:
//     static std::filesystem::path MakeDatabase() { ... }
//   };
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "database/connection.h"
#include "platform/testing/fake_platform.h"
#include "testing/private_firebird.h"
#include "testing/test_database.h"

namespace veltramonde::testdb {

template <typename Suite>
class DatabaseSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() { database_ = new std::filesystem::path(Suite::MakeDatabase()); }
  static void TearDownTestSuite() {
    if (database_ != nullptr) DropTestDatabase(*database_);
    delete database_;
    database_ = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(database_, nullptr) << "the suite's database could not be made";
  }

  // The suite's database. REQUIRES: the suite was set up.
  static inline std::filesystem::path* database_ = nullptr;
};

// A DatabaseSuite whose tests each get `connection_`, connected to the
// suite's database on the test server, on `platform_` (a FakePlatform: its
// pauses between reconnection attempts are recorded, not slept).
template <typename Suite>
class ConnectedDatabaseSuite : public DatabaseSuite<Suite> {
 protected:
  void SetUp() override {
    DatabaseSuite<Suite>::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    PointAt(connection_, *DatabaseSuite<Suite>::database_);
    connection_.Connect();
  }

  FakePlatform platform_;
  Connection connection_{platform_};
};

// A DatabaseSuite whose database is reached through a private server of its
// own that the tests may kill, freeze and restart: `server_`, on a free port
// (`port_`), its files in the test data directory under a name made from the
// suite's name and this run. The server is made before the suite's first
// test and stopped, its files removed, after the last. Each test begins with
// the server running (started again when an earlier test left it down) and
// gets `connection_`, connected to the suite's database through it, on
// `platform_` (a FakePlatform: pauses between reconnection attempts are
// recorded, not slept, and its `on_sleep` may bring the server back).
// A test that freezes the server thaws it before it ends.
template <typename Suite>
class PrivateServerSuite : public DatabaseSuite<Suite> {
 public:
  static void SetUpTestSuite() {
    DatabaseSuite<Suite>::SetUpTestSuite();
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    const std::string name = suite != nullptr ? suite->name() : "private_server";
    server_ = new PrivateFirebird(0, TestDataDirectory() / RunName(name + "_server"),
                                  TestServerCoordinates().password);
    port_ = server_->Port();
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) {
      const std::filesystem::path directory = server_->Directory();
      delete server_;  // stops it
      server_ = nullptr;
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    }
    DatabaseSuite<Suite>::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    DatabaseSuite<Suite>::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(server_, nullptr) << "the suite's private server could not be made";
    server_->Start();
    PointAt(connection_, *DatabaseSuite<Suite>::database_, port_);
    connection_.Connect();
  }

  static inline PrivateFirebird* server_ = nullptr;
  static inline int port_ = 0;
  FakePlatform platform_;
  Connection connection_{platform_};
};

// The transactions that user attachments other than the caller's have open
// on `database`: seen from the test's side, those of the connection under
// test. The server's own attachments (garbage collector, cache writer) are
// not counted.
inline int OpenTransactions(const std::filesystem::path& database) {
  return std::stoi(QueryOne(database,
                            "SELECT COUNT(*) FROM MON$TRANSACTIONS T "
                            "JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID "
                            "WHERE T.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                            "AND A.MON$SYSTEM_FLAG = 0"));
}

}  // namespace veltramonde::testdb
