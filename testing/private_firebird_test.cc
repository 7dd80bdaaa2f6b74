#include "testing/private_firebird.h"

#include <gtest/gtest.h>

#include "testing/test_database.h"

namespace veltramonde::testdb {
namespace {

// A database made on the test server is served by the private one, which
// goes away when killed and serves it again after a restart.
TEST(PrivateFirebirdTest, ServesKillsAndRestarts) {
  std::filesystem::path db = CreateTestDatabase(RunName("private_firebird"));
  RunSql(db, "CREATE TABLE T (A VARCHAR(10));\nCOMMIT;\nINSERT INTO T VALUES ('ação');");

  const int port = UnusedPort();
  const std::filesystem::path directory = TestDataDirectory() / RunName("private_server");
  {
    PrivateFirebird server(port, directory);
    server.Start();
    EXPECT_EQ(server.DatabaseString(db), "127.0.0.1/" + std::to_string(port) + ":" + db.string());
    EXPECT_EQ(QueryOne(db, "SELECT A FROM T", server.Port()), "ação");

    server.Kill();
    EXPECT_THROW(QueryOne(db, "SELECT A FROM T", server.Port()), std::runtime_error);

    server.Start();
    RunSql(db, "INSERT INTO T VALUES ('b');", server.Port());
    EXPECT_EQ(QueryOne(db, "SELECT COUNT(*) FROM T", server.Port()), "2");

    server.Restart();
    EXPECT_EQ(QueryOne(db, "SELECT COUNT(*) FROM T", server.Port()), "2");
  }  // the server ends with its object; its files go after it
  DropTestDatabase(db);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace veltramonde::testdb
