// Automatic reconnection, in two settings: the test server ends this test's
// attachment from another attachment (DELETE FROM MON$ATTACHMENTS), which the
// client sees as after a forced shutdown; and a private server is killed and
// restarted under the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/query.h"
#include "database/schema_queries.h"
#include "database/write_statement.h"
#include "platform/testing/fake_platform.h"
#include "testing/database_suite.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

class ReconnectionTest : public testdb::ConnectedDatabaseSuite<ReconnectionTest> {
 public:
  static fs::path MakeDatabase() {
    const fs::path database = testdb::CreateTestDatabase(testdb::RunName("c1_reconnect"));
    testdb::RunSql(database,
                   "CREATE TABLE LINHAS (ID INTEGER NOT NULL PRIMARY KEY, TEXTO VARCHAR(20));\n"
                   "CREATE SEQUENCE GEN_LINHAS;\n"
                   "COMMIT;\n"
                   "SET TERM ^ ;\n"
                   "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
                   "  WHILE (I <= 120) DO BEGIN\n"
                   "    INSERT INTO LINHAS VALUES (:I, 'linha ' || :I); I = I + 1;\n"
                   "  END\n"
                   "END^\n"
                   "SET TERM ; ^\n");
    return database;
  }

 protected:
  std::string AttachmentId() {
    Query query(connection_, "SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE");
    query.Open();
    return query.AsText("ID");
  }

  // Ends this test's attachment from the server's side.
  void KillAttachment(const std::string& id) {
    testdb::RunSql(*database_, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + id + ";");
  }
};

TEST_F(ReconnectionTest, StatementAfterTheLossRunsOnANewAttachment) {
  struct Case {
    const char* name;
    std::function<void(Connection&)> run;
  };
  const std::vector<Case> cases = {
      {"query",
       [](Connection& connection) {
         Query query(connection, "SELECT TEXTO FROM LINHAS WHERE ID = :ID");
         query.SetText("ID", "7");
         query.Open();
         EXPECT_EQ(query.AsText("TEXTO"), "linha 7");
       }},
      {"generator",
       [](Connection& connection) { EXPECT_GT(AutoIncremento(connection, "GEN_LINHAS"), 0); }},
      {"write",
       [](Connection& connection) {
         WriteStatement update(connection, "UPDATE LINHAS SET TEXTO = :T WHERE ID = 1");
         update.SetText("T", "linha 1");
         EXPECT_EQ(update.Execute(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_.Disconnect();
    connection_.Connect();
    const int attempts = connection_.AttachAttempts();
    const std::string before = AttachmentId();
    c.run(connection_);
    KillAttachment(before);
    c.run(connection_);
    EXPECT_EQ(connection_.AttachAttempts(), attempts + 1);
    EXPECT_NE(AttachmentId(), before);
  }
  EXPECT_TRUE(platform_.sleeps.empty());
}

TEST_F(ReconnectionTest, PreparedQueryIsPreparedAgainAndKeepsItsParameters) {
  Query query(connection_, "SELECT TEXTO FROM LINHAS WHERE ID = :ID");
  query.SetText("ID", "42");
  query.Open();
  query.Close();
  KillAttachment(AttachmentId());
  query.Open();
  EXPECT_EQ(query.AsText("TEXTO"), "linha 42");
  EXPECT_TRUE(connection_.Connected());
}

// A result whose attachment was lost is never resumed by counting rows: the
// rows already fetched stay readable, the first row the server would have
// to give raises ResultLostError, and the query opens again on the new
// attachment.
TEST_F(ReconnectionTest, LossUnderAnOpenResultIsReportedNotResumed) {
  Query query(connection_, "SELECT ID FROM LINHAS ORDER BY ID");
  query.Open();
  const int reconnections = connection_.Reconnections();
  std::vector<int> ids{query.AsInteger("ID")};
  KillAttachment(AttachmentId());
  EXPECT_THROW(
      {
        for (query.Next(); !query.Eof(); query.Next()) ids.push_back(query.AsInteger("ID"));
      },
      ResultLostError);
  // Whole batches, as the client had them before the loss, in order.
  ASSERT_LT(ids.size(), 120u);
  EXPECT_EQ(ids.size() % 50, 0u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int>(i) + 1);
  EXPECT_EQ(query.AsInteger("ID"), ids.back());
  EXPECT_EQ(connection_.Reconnections(), reconnections + 1);
  EXPECT_TRUE(connection_.Connected());

  query.Close();
  query.Open();
  int rows = 0;
  for (query.First(); !query.Eof(); query.Next()) EXPECT_EQ(query.AsInteger("ID"), ++rows);
  EXPECT_EQ(rows, 120);
}

// Only one batch of rows is held: First() after the walk has left the first
// batch runs the statement again, with the values it was opened with.
TEST_F(ReconnectionTest, FirstAfterTheFirstBatchRunsTheStatementAgain) {
  Query query(connection_, "SELECT ID FROM LINHAS WHERE ID <= :MAX ORDER BY ID");
  query.SetText("MAX", "110");
  query.Open();
  query.SetText("MAX", "5");  // for the next Open() only
  for (int pass = 0; pass < 2; ++pass) {
    int rows = 0;
    for (query.First(); !query.Eof(); query.Next()) EXPECT_EQ(query.AsInteger("ID"), ++rows);
    EXPECT_EQ(rows, 110);
    EXPECT_EQ(query.AsInteger("ID"), 110);  // the last row stays current
  }
}

TEST_F(ReconnectionTest, ThreeFailedAttemptsLeaveTheConnectionClosed) {
  Query open_query(connection_, "SELECT ID FROM LINHAS");  // more rows than one fetch
  open_query.Open();
  const std::string id = AttachmentId();
  const int attempts = connection_.AttachAttempts();
  for (std::string& line : connection_.Params()) {
    if (line.rfind("Port=", 0) == 0) line = "Port=" + std::to_string(testdb::UnusedPort());
  }
  KillAttachment(id);
  Query query(connection_, "SELECT ID FROM LINHAS WHERE ID = 1");
  try {
    query.Open();
    FAIL() << "expected an error";
  } catch (const DatabaseError& error) {
    EXPECT_TRUE(error.IsConnectionLost()) << error.what();
  }
  EXPECT_EQ(connection_.AttachAttempts(), attempts + 3);
  EXPECT_EQ(platform_.sleeps,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{3000},
                                                    std::chrono::milliseconds{3000}}));
  EXPECT_FALSE(connection_.Connected());
  EXPECT_FALSE(open_query.Active());
  EXPECT_FALSE(query.Active());
}

// The connection on a private server that the test kills and starts.
class ServerLossTest : public testdb::PrivateServerSuite<ServerLossTest> {
 public:
  static fs::path MakeDatabase() {
    const fs::path database = testdb::CreateTestDatabase(testdb::RunName("c1_server_loss"));
    testdb::RunSql(database,
                   "CREATE TABLE LINHAS (ID INTEGER NOT NULL PRIMARY KEY);\n"
                   "COMMIT;\n"
                   "SET TERM ^ ;\n"
                   "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
                   "  WHILE (I <= 120) DO BEGIN INSERT INTO LINHAS VALUES (:I); I = I + 1; END\n"
                   "END^\n"
                   "SET TERM ; ^\n");
    return database;
  }

 protected:
  static int CountRows(Connection& connection) {
    Query query(connection, "SELECT COUNT(*) AS N FROM LINHAS");
    query.Open();
    return query.AsInteger("N");
  }
};

TEST_F(ServerLossTest, ServerRestartedBetweenStatements) {
  EXPECT_EQ(CountRows(connection_), 120);
  server_->Restart();
  EXPECT_EQ(CountRows(connection_), 120);
  EXPECT_EQ(connection_.AttachAttempts(), 2);  // the first attempt, at once
  EXPECT_TRUE(platform_.sleeps.empty());
}

TEST_F(ServerLossTest, ServerKilledUnderAnOpenResultAndBackAfterOnePause) {
  Query query(connection_, "SELECT ID FROM LINHAS ORDER BY ID");
  query.Open();
  server_->Kill();
  platform_.on_sleep = [] { server_->Start(); };
  int rows = 1;
  try {
    for (query.Next(); !query.Eof(); query.Next()) {
      ++rows;
      EXPECT_EQ(query.AsInteger("ID"), rows);
    }
    FAIL() << "expected ResultLostError";
  } catch (const ResultLostError&) {
  }
  EXPECT_LT(rows, 120);  // the rows the client had before the loss
  EXPECT_EQ(rows % 50, 0);
  EXPECT_EQ(connection_.Reconnections(), 1);
  // At once (refused), then after one pause (the server is back).
  EXPECT_EQ(platform_.sleeps,
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{3000}});
  EXPECT_EQ(connection_.AttachAttempts(), 3);
  EXPECT_EQ(CountRows(connection_), 120);
}

TEST_F(ServerLossTest, ServerStaysDown) {
  EXPECT_EQ(CountRows(connection_), 120);
  server_->Kill();
  try {
    CountRows(connection_);
    FAIL() << "expected an error";
  } catch (const DatabaseError& error) {
    EXPECT_TRUE(error.IsConnectionLost()) << error.what();
  }
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(connection_.AttachAttempts(), 4);
  EXPECT_EQ(platform_.sleeps.size(), 2u);
}

// A server that stops answering (SIGSTOP) under the connection, or runs a
// statement far too long: every call returns within the call bound, plus the
// grace of the cancel, with ServerNotAnswering, and nothing is attached again
// until the next Connect.
class FrozenServerTest : public ServerLossTest {
 protected:
  static constexpr std::chrono::milliseconds kBound{2000};
  // The bound, the grace of the cancel (200 ms) and time for the client and
  // a loaded machine.
  static constexpr std::chrono::milliseconds kLatest{kBound + std::chrono::milliseconds{2500}};

  void TearDown() override { server_->Thaw(); }

  FakePlatform frozen_platform_;
  Connection watched_{frozen_platform_, kBound};
};

TEST_F(FrozenServerTest, EveryCallReturnsWithinTheBoundAndTheNextConnectWorks) {
  struct Case {
    const char* name;
    bool connected_first;  // attached before the server freezes
    std::function<void(Connection&)> run;
    bool freeze = true;  // otherwise the server runs, too long
  };
  const std::vector<Case> cases = {
      {"connect", false, [](Connection& connection) { connection.Connect(); }},
      {"open", true, [](Connection& connection) { CountRows(connection); }},
      {"next rows", true, nullptr},  // freezes under an open result, below
      {"write", true,
       [](Connection& connection) {
         WriteStatement update(connection, "UPDATE LINHAS SET ID = ID WHERE ID = 1");
         update.Execute();
       }},
      {"a statement that runs too long", true,
       [](Connection& connection) {
         Query query(connection,
                     "SELECT COUNT(*) AS N FROM LINHAS A, LINHAS B, LINHAS C, LINHAS D, LINHAS E");
         query.Open();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testdb::PointAt(watched_, *database_, port_);
    if (c.connected_first) watched_.Connect();
    Query rows(watched_, "SELECT ID FROM LINHAS ORDER BY ID");  // more than one fetch
    if (!c.run) rows.Open();
    const int attempts = watched_.AttachAttempts();

    if (c.freeze) server_->Freeze();
    const auto start = std::chrono::steady_clock::now();
    try {
      if (c.run) {
        c.run(watched_);
      } else {
        for (rows.Next(); !rows.Eof(); rows.Next()) {
        }
      }
      ADD_FAILURE() << "expected ServerNotAnswering";
    } catch (const ServerNotAnswering& error) {
      EXPECT_NE(std::string(error.what())
                    .find("The database server did not answer for 2 seconds (" +
                          watched_.DatabaseString() + ")"),
                std::string::npos)
          << error.what();
      EXPECT_FALSE(error.IsConnectionLost());
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kBound);
    EXPECT_LT(waited, kLatest);
    // No reconnection: one bound, not one per attempt.
    EXPECT_EQ(watched_.AttachAttempts(), attempts + (c.connected_first ? 0 : 1));
    EXPECT_TRUE(frozen_platform_.sleeps.empty());
    EXPECT_FALSE(watched_.Connected());
    EXPECT_FALSE(rows.Active());

    server_->Thaw();
    watched_.Connect();
    EXPECT_EQ(CountRows(watched_), 120);
    watched_.Disconnect();
  }
}

// Disconnecting from a frozen server never throws and ends within the bound.
TEST_F(FrozenServerTest, DisconnectEndsWithinTheBound) {
  testdb::PointAt(watched_, *database_, port_);
  watched_.Connect();
  Query rows(watched_, "SELECT ID FROM LINHAS ORDER BY ID");
  rows.Open();  // the read-only transaction stays open under the result
  server_->Freeze();
  const auto start = std::chrono::steady_clock::now();
  watched_.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLatest);
  EXPECT_FALSE(watched_.Connected());
  server_->Thaw();
  watched_.Connect();
  EXPECT_EQ(CountRows(watched_), 120);
}

}  // namespace
}  // namespace veltramonde
