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

#include "database/connection.h"
#include "platform/testing/fake_platform.h"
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
