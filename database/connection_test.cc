/*
 * Checks how a connection's parameters are built from a settings file and how the connection then
 * behaves with them. The ConnectionParamsTest cases never connect: they write a settings file into
 * a fresh directory, load it and compare the resulting lines. The ConnectTest cases attach to a
 * test database; their fixture loads the parameters by the same function, after which a test may
 * overwrite one line to provoke a refusal. Outcomes are read from the error's type and text, the
 * count of attach attempts and the sleeps recorded by the fake platform.
 */
#include "database/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "database/connection_params.h"
#include "database/query.h"
#include "platform/testing/fake_platform.h"
#include "testing/database_suite.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A fresh directory standing for the executable's directory.
class ExeDir {
 public:
  explicit ExeDir(const std::string& name) : dir_("c1_" + name) {}
  const fs::path& path() const { return dir_.Path(); }
  void Write(const std::string& file, const std::string& text) const {
    testing_support::WriteBytes(dir_.Path() / file, text);
  }

 private:
  testing_support::ScopedTempDir dir_;
};

TEST(ConnectionParamsTest, TheSettingsFileGivesEveryParameterOnceAndReplacesEarlierOnes) {
  struct Case {
    const char* name;
    const char* file;  // the settings file's name, or nullptr for none
    const char* text;
    const char* database;  // "" for the default
    const char* server;
    // Rows that leave the port out expect the default, so only the row that sets PortaBanco has to
    // name one.
    const char* port = "3050";
  };
  // A Servidor key under another section must not count. The third row also varies the case of the
  // file and section names, and its blanks and quotes must go: ` "srv01" ` is expected as srv01.
  const std::vector<Case> cases = {
      {"no file", nullptr, "", "", "localhost"},
      {"file without the keys", "Tarvesk.ini", "[Outra]\nServidor=x\n", "", "localhost"},
      {"values with blanks and quotes", "TARVESK.INI",
       "[tarvesk]\nServidor = \"srv01\" \nCaminho=  C:\\Tarvesk\\Dados\\TARVESK.FDB\n",
       "C:\\Tarvesk\\Dados\\TARVESK.FDB", "srv01"},
      {"another database port", "Tarvesk.ini", "[Veltramonde]\nPortaBanco=3051\n", "", "localhost",
       "3051"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExeDir dir("params");
    if (c.file != nullptr) dir.Write(c.file, c.text);
    Connection connection(Platform::Default());
    // Seeds one line the loader never writes and one it writes with another value; appending to
    // the list instead of replacing it would leave both behind.
    connection.Params() = {"Leftover=1", "Port=9999"};
    CarregarParametrosConexao(connection, dir.path(), "SYSDBA", "s3nha");
    const std::string database =
        *c.database != '\0' ? std::string(c.database) : (dir.path() / "TARVESK.FDB").string();
    // The settings' values replace the whole earlier list: nothing left over.
    const std::vector<std::string>& params = connection.Params();
    // A count of exactly 1 catches a missing line and a repeated one alike.
    for (const std::string& line :
         {"Database=" + database, std::string("User_Name=SYSDBA"), std::string("Password=s3nha"),
          std::string("Server=") + c.server, std::string("Port=") + c.port}) {
      EXPECT_EQ(std::count(params.begin(), params.end(), line), 1) << line;
    }
    EXPECT_EQ(std::count(params.begin(), params.end(), "Leftover=1"), 0);
    EXPECT_EQ(std::count(params.begin(), params.end(), "Port=9999"), 0);
    // The connection derives its attach string from the same lines, as server/port:database; the
    // third row gives srv01/3050:C:\Tarvesk\Dados\TARVESK.FDB.
    EXPECT_EQ(connection.DatabaseString(), std::string(c.server) + "/" + c.port + ":" + database);
  }
}

TEST(ConnectionParamsTest, BadDatabasePortNamesTheSettingAndKeepsTheParameters) {
  // One value for each way to fail: no digits, below the range, one above the highest port 65535,
  // digits with a trailing letter, and a negative number.
  for (const char* port : {"abc", "0", "65536", "3050x", "-1"}) {
    SCOPED_TRACE(port);
    ExeDir dir("badport");
    dir.Write("Tarvesk.ini", std::string("[Veltramonde]\nPortaBanco=") + port + "\n");
    Connection connection(Platform::Default());
    connection.Params() = {"Port=9999"};
    try {
      CarregarParametrosConexao(connection, dir.path(), "SYSDBA", "s3nha");
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("PortaBanco"), std::string::npos) << error.what();
    }
    // Comparing the whole list shows that the failure came before the list was cleared: even a
    // partial rebuild would differ from this single line.
    EXPECT_EQ(connection.Params(), std::vector<std::string>{"Port=9999"});
  }
}

class ConnectTest : public testdb::DatabaseSuite<ConnectTest> {
 public:
  static fs::path MakeDatabase() {
    return testdb::CreateTestDatabase(testdb::RunName("c1_connect"));
  }

 protected:
  // The parameters the service would load from a settings file naming the
  // test database, with the test server's port and password.
  void LoadParams(Connection& connection, const std::string& password) {
    const testdb::TestServer server = testdb::TestServerCoordinates();
    dir_.Write("Tarvesk.ini",
               "[Tarvesk]\nServidor=" + server.host + "\nCaminho=" + database_->string() + "\n");
    // The settings file names no port, so the loader writes the default 3050; the line must exist
    // before SetParam can replace it with the test server's port.
    CarregarParametrosConexao(connection, dir_.path(), server.user, password);
    SetParam(connection, "Port", std::to_string(server.port));
  }
  // Rewrites matching lines in place, keeping their order. The search is anchored at position 0
  // and includes the "=", so a name matches neither inside a value nor as the start of a longer
  // name. A name that is not in the list changes nothing; no line is added.
  static void SetParam(Connection& connection, const std::string& name, const std::string& value) {
    for (std::string& line : connection.Params()) {
      if (line.rfind(name + "=", 0) == 0) line = name + "=" + value;
    }
  }

  ExeDir dir_{"connect"};
  FakePlatform platform_;
};

TEST_F(ConnectTest, ConnectAndDisconnectAreIdempotent) {
  Connection connection(platform_);
  LoadParams(connection, testdb::TestServerCoordinates().password);
  connection.Disconnect();  // not connected: nothing happens
  connection.Connect();
  EXPECT_TRUE(connection.Connected());
  connection.Connect();
  // Still 1 after two calls: Connect() on a connected connection makes no further attempt.
  EXPECT_EQ(connection.AttachAttempts(), 1);

  Query query(connection, "SELECT RDB$FIELD_NAME FROM RDB$FIELDS");
  query.Open();
  EXPECT_TRUE(query.Active());
  connection.Disconnect();  // closes every query
  EXPECT_FALSE(connection.Connected());
  EXPECT_FALSE(query.Active());
  connection.Disconnect();

  connection.Connect();  // a new attachment: the query is prepared again
  query.Open();
  EXPECT_FALSE(query.IsEmpty());
  // Every attach succeeded at once, so no retry pause was asked of the platform.
  EXPECT_TRUE(platform_.sleeps.empty());
}

TEST_F(ConnectTest, RefusedConnects) {
  struct Case {
    const char* name;
    const char* param;
    std::string value;
    int attempts;
    bool lost;
  };
  // A refused login or a missing file fails after a single attempt and does not count as a lost
  // connection. Only the port where nothing listens is retried, up to four attempts in all.
  const std::vector<Case> cases = {
      {"wrong password", "Password", "not-the-password", 1, false},
      {"no password", "Password", "", 1, false},
      {"missing database file", "Database", (testdb::TestDataDirectory() / "none.fdb").string(), 1,
       false},
      {"unreachable server", "Port", std::to_string(testdb::UnusedPort()), 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform, since the sleeps add up in it and are compared as a whole
    // list below.
    FakePlatform platform;
    Connection connection(platform);
    LoadParams(connection, testdb::TestServerCoordinates().password);
    SetParam(connection, c.param, c.value);
    try {
      connection.Connect();
      FAIL() << "expected an error";
    } catch (const DatabaseError& error) {
      EXPECT_NE(std::string(error.what()), "");
      EXPECT_EQ(error.IsConnectionLost(), c.lost) << error.what();
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.AttachAttempts(), c.attempts);
    // Four attempts go with two sleeps of 3000 ms, so not each of the three retries has a pause of
    // its own; the cases that are not retried expect an empty list.
    const std::vector<std::chrono::milliseconds> pauses(c.lost ? 2 : 0,
                                                        std::chrono::milliseconds{3000});
    EXPECT_EQ(platform.sleeps, pauses);
  }
}

// The fixed lines say what the connection always does; another value is
// refused before anything is attached, naming the line.
TEST_F(ConnectTest, UnsupportedFixedParametersAreRefusedByName) {
  // Each row changes one line to a value the connection does not support and leaves the others as
  // loaded, so the error can only be about that line.
  const std::pair<const char*, const char*> cases[] = {
      {"DriverID", "IB"},         {"Pooled", "true"},       {"Protocol", "NetBEUI"},
      {"SQLDialect", "1"},        {"CharacterSet", "UTF8"}, {"ExtendedMetaData", "True"},
      {"OpenMode", "CreateUTF8"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    Connection connection(platform_);
    LoadParams(connection, testdb::TestServerCoordinates().password);
    SetParam(connection, name, value);
    try {
      connection.Connect();
      ADD_FAILURE() << "accepted";
    } catch (const DatabaseError& error) {
      // The handler for DatabaseError has to stand before the one for Error, which would otherwise
      // take it too: the refusal must be a plain Error, raised without the server's part.
      ADD_FAILURE() << "reached the server: " << error.what();
    } catch (const Error& error) {
      // The message must quote the whole line as set, for example "Pooled=true", not just the
      // parameter's name.
      EXPECT_NE(std::string(error.what()).find(std::string(name) + "=" + value), std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.AttachAttempts(), 0);
  }
  // The values CarregarParametrosConexao writes, in another case, connect.
  Connection connection(platform_);
  LoadParams(connection, testdb::TestServerCoordinates().password);
  SetParam(connection, "Pooled", "FALSE");
  connection.Connect();
  EXPECT_TRUE(connection.Connected());
}

TEST_F(ConnectTest, AccentedTextTravelsAsIso88591) {
  Connection connection(platform_);
  LoadParams(connection, testdb::TestServerCoordinates().password);
  connection.Connect();
  // The parameter :T occurs twice but is set once by name, so the text and its byte count come
  // from the same value.
  Query query(connection,
              "SELECT CAST(:T AS VARCHAR(20)) AS T, OCTET_LENGTH(CAST(:T AS "
              "VARCHAR(20))) AS BYTES FROM RDB$DATABASE");
  // Eight characters, but ten bytes in UTF-8, where each "ã" takes two; the byte count of 8 below
  // therefore tells the two encodings apart.
  query.SetText("T", "São João");
  query.Open();
  EXPECT_EQ(query.AsText("T"), "São João");
  EXPECT_EQ(query.AsInteger("BYTES"), 8);  // one byte per character on the wire
}

}  // namespace
}  // namespace veltramonde
