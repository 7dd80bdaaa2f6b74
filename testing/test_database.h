// Host databases for tests, on the tests' own private Firebird 3 server
// that scripts/test-server.sh starts (the ctest fixture "firebird_server").
//
// Its coordinates are the test constants: VT_FB_PORT (port), VT_FB_PASSWORD
// (SYSDBA's password) and VT_FB_DIR (its directory; databases go to data/
// there), each from the environment when set, else from scripts/test-env.sh;
// with VT_FB_VERSION=4.0 (a Firebird 4.0 server), those that the environment
// does not set are VT_FB4_PORT, VT_FB4_PASSWORD and VT_FB4_DIR.
//
// Apart from PointAt, which only fills in a Connection's parameters,
// everything here talks to the server through isql-fb with the connection
// character set ISO8859_1; SQL texts and results are UTF-8 on this side and
// converted on the way. Every function throws std::runtime_error with a
// message that says what to do when the server does not answer or a
// statement fails, so a test that calls one fails with that message.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "testing/run_name.h"
#include "testing/unused_port.h"

namespace veltramonde::testdb {

// Where the test server is and how to sign in.
struct TestServer {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user = "SYSDBA";
  std::string password;
};

// The test server's coordinates, with the environment's overrides applied.
// Throws std::runtime_error when a test constant cannot be found.
TestServer TestServerCoordinates();

// The directory that holds test databases (VT_FB_DIR/data); the server can
// write there.
std::filesystem::path TestDataDirectory();

// The project's SQL scripts: the host system's schema and its seed rows.
std::filesystem::path HostSchemaScript();
std::filesystem::path SeedScript();

// "host/port:path": the database string that reaches `database` through
// the server on `port` (the test server's port when 0).
std::string DatabaseString(const std::filesystem::path& database, int port = 0);

// Gives `connection` the parameter list that reaches `database` through the
// server on `port` (the test server's port when 0), signed in with the test
// server's user and password. Does not connect.
void PointAt(Connection& connection, const std::filesystem::path& database, int port = 0);

using testing_support::RunName;
using testing_support::UnusedPort;

// Creates the empty database TestDataDirectory()/<name>.fdb (default
// character set ISO8859_1, dialect 3), dropping an older database of that
// name first, then runs `scripts` on it in order. Returns its path.
// REQUIRES: `name` is a plain file name without extension.
std::filesystem::path CreateTestDatabase(std::string_view name,
                                         std::initializer_list<std::filesystem::path> scripts = {});
std::filesystem::path CreateTestDatabase(std::string_view name,
                                         const std::vector<std::filesystem::path>& scripts);

// The schema and the seed rows in a fresh database called `name`.
std::filesystem::path CreateSeededDatabase(std::string_view name);

// `text` as one word for the shell: in single quotes, each quote in it
// written as '\''.
std::string ShellQuote(std::string_view text);

// Drops the database at `database` if it exists.
void DropTestDatabase(const std::filesystem::path& database);

// Runs the statements of `sql` (each ending with ";" as in a script; the
// last one may leave it out) on `database` and commits them. `port` as in
// DatabaseString.
void RunSql(const std::filesystem::path& database, std::string_view sql, int port = 0);

// The rows of a query's result, each a list of column values in order, as
// isql-fb's list mode shows them: NULL as "<null>", numbers in their
// column's scale ("1.5000"), dates as "2024-03-01", texts as stored (a CHAR
// padded to its size). A value must not span lines.
std::vector<std::vector<std::string>> QueryRows(const std::filesystem::path& database,
                                                std::string_view select, int port = 0);

// The first column of the first row of a query's result ("" when there is
// no row).
std::string QueryOne(const std::filesystem::path& database, std::string_view select, int port = 0);

}  // namespace veltramonde::testdb
