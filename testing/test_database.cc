/*
 * Creates, fills, queries and drops Firebird databases for tests by running the command line tools
 * isql-fb and fbsvcmgr. Each operation takes its coordinates from the environment or
 * scripts/test-env.sh, checks that the server's port answers, then hands a script to isql-fb
 * through a temporary file. Text is UTF-8 on the test's side and Latin-1 on the tool's, converted
 * both ways in RunIsql. Failures become std::runtime_error carrying the tool's output. Database
 * files are also looked at directly, so the test and the server must see the same paths.
 */
#include "testing/test_database.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/codepage.h"

namespace veltramonde::testdb {
namespace {

namespace fs = std::filesystem;

// The column where isql-fb's list mode starts a value (after the name field).
constexpr size_t kListValueColumn = 32;

// Makes an SQL string literal by doubling each quote: O'Neil becomes 'O''Neil'. Text meant for the
// shell needs ShellQuote instead.
std::string SqlQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += "'";
  return quoted;
}

// Tries a plain TCP connection and closes it at once, so true says that something listens there,
// not that it is Firebird. The host must be a dotted IPv4 address, because inet_pton looks up no
// names.
bool PortAnswers(const TestServer& server, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool answers = inet_pton(AF_INET, server.host.c_str(), &address.sin_addr) == 1 &&
                 connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// Called before the tools run, so that a server that is down gives this hint rather than a tool's
// connection error.
void RequireServer(const TestServer& server, int port) {
  if (!PortAnswers(server, port)) {
    throw std::runtime_error(
        "no Firebird server answers on " + server.host + ":" + std::to_string(port) +
        " (ctest starts the test server; by hand: scripts/test-server.sh start)");
  }
}

// Port 0 stands for the configured test server; another value, such as a private server's port, is
// used as it is.
int EffectivePort(int port) { return port != 0 ? port : TestServerCoordinates().port; }

// A temporary file holding `text`, removed when this goes out of scope.
class TempFile {
 public:
  explicit TempFile(std::string_view text) {
    char name[] = "/tmp/vt-isql-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file in /tmp");
    close(fd);
    path_ = name;
    // Binary mode keeps the bytes as given. The stream closes when the constructor returns, so the
    // whole text is in the file before a command opens it.
    std::ofstream out(path_, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path_.string());
  }
  ~TempFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and error together, as the command wrote them
};

// The command goes through the shell, so callers must quote every value with ShellQuote. Input
// comes from /dev/null: a tool that prompts meets end of file instead of hanging the test.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit code and is reported as -1, which callers treat as a
  // failure like any other nonzero code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 127 is the shell's own code for a command it cannot find.
  if (result.exit_code == 127) {
    throw std::runtime_error("Firebird's tools are not installed (run scripts/install-deps.sh): " +
                             result.output);
  }
  return result;
}

// Runs isql-fb on the UTF-8 script `sql`, attached to `database_string`
// (none when empty), with the connection character set ISO8859_1. The
// output comes back as UTF-8.
CommandResult RunIsql(const std::string& database_string, std::string_view sql) {
  const TestServer server = TestServerCoordinates();
  // The bytes must match the character set given with -ch: "ç" is two bytes in UTF-8 but goes to
  // isql-fb as the single byte E7. The file must outlive RunCommand, which reads it by path.
  TempFile input(codepage::Utf8ToLatin1(sql));
  // With -b isql-fb stops at the first error, so later statements do not run on a half-done script
  // and the exit code tells of the failure.
  std::string command = "isql-fb -q -b -ch ISO8859_1 -u " + ShellQuote(server.user) + " -p " +
                        ShellQuote(server.password) + " -i " + ShellQuote(input.path().string());
  if (!database_string.empty()) command += " " + ShellQuote(database_string);
  CommandResult result = RunCommand(command);
  result.output = codepage::Latin1ToUtf8(result.output);
  return result;
}

// Test databases need no forced writes; without them DDL runs several times
// faster.
void SwitchOffForcedWrites(const TestServer& server, const fs::path& database) {
  // The change goes through the server's service manager, whose address holds the host and port,
  // so the database is named by its bare path.
  CommandResult result = RunCommand(
      "fbsvcmgr " + ShellQuote(server.host + "/" + std::to_string(server.port) + ":service_mgr") +
      " user " + ShellQuote(server.user) + " password " + ShellQuote(server.password) +
      " action_properties dbname " + ShellQuote(database.string()) +
      " prp_write_mode prp_wm_async");
  if (result.exit_code != 0) {
    throw std::runtime_error("cannot switch off forced writes of " + database.string() + ":\n" +
                             result.output);
  }
}

void RunScriptChecked(const std::string& database_string, std::string_view sql,
                      std::string_view what) {
  CommandResult result = RunIsql(database_string, sql);
  if (result.exit_code != 0) {
    throw std::runtime_error(std::string(what) + " failed on " + database_string + ":\n" +
                             result.output);
  }
}

// `sql` ending with ";" and a line break, as isql-fb needs its last
// statement.
std::string Terminated(std::string_view sql) {
  std::string text(sql);
  size_t last = text.find_last_not_of(" \t\r\n");
  // "SELECT 1 FROM T" gains a ";", while "COMMIT;" gains only the line break. Blank text gets no
  // ";", which would make an empty statement.
  if (last != std::string::npos && text[last] != ';') text += ";";
  return text + "\n";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Without this check a missing script would run as an empty one and leave a database without its
  // tables.
  if (!in) throw std::runtime_error("cannot read SQL script " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `name` from the environment, else its default in
// scripts/test-env.sh (a line "NAME=${NAME:-value}"). With VT_FB_VERSION=4.0
// (the tests' server is a Firebird 4.0 server), a VT_FB_ setting that the
// environment does not give is the matching VT_FB4_ one, as
// scripts/test-server.sh starts that server. Throws when neither has it.
std::string TestSetting(const std::string& name) {
  // A variable set to nothing counts as not set.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return value;
  }
  const std::string server_prefix = "VT_FB_";
  // VT_FB_PORT becomes VT_FB4_PORT here. That name no longer starts with VT_FB_, so the lookup
  // goes one step deep. VT_FB_VERSION is left out because it would otherwise ask for itself
  // without end.
  if (name.starts_with(server_prefix) && name != "VT_FB_VERSION" &&
      TestSetting("VT_FB_VERSION") == "4.0") {
    return TestSetting("VT_FB4_" + name.substr(server_prefix.size()));
  }
  const fs::path constants = fs::path(VT_SOURCE_DIR) / "scripts/test-env.sh";
  std::ifstream in(constants);
  // For VT_FB_PORT the prefix is "VT_FB_PORT=${VT_FB_PORT:-"; a line that goes on with "1234}"
  // yields "1234", the last character dropped being the brace. The line must start with the name
  // and end with the brace.
  const std::string prefix = name + "=${" + name + ":-";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '}') {
      return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    }
  }
  throw std::runtime_error("the test constant " + name + " is neither in the environment nor in " +
                           constants.string());
}

}  // namespace

// Inside single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

// Looks up only the port and password; the other fields keep the defaults of TestServer. The
// settings are read anew on each call, so a changed environment takes effect at once.
TestServer TestServerCoordinates() {
  TestServer server;
  server.port = std::atoi(TestSetting("VT_FB_PORT").c_str());
  server.password = TestSetting("VT_FB_PASSWORD");
  return server;
}

fs::path TestDataDirectory() { return fs::path(TestSetting("VT_FB_DIR")) / "data"; }

fs::path HostSchemaScript() { return fs::path(VT_SOURCE_DIR) / "database/sql/host_schema.sql"; }

fs::path SeedScript() { return fs::path(VT_SOURCE_DIR) / "database/sql/seed.sql"; }

std::string DatabaseString(const fs::path& database, int port) {
  return TestServerCoordinates().host + "/" + std::to_string(EffectivePort(port)) + ":" +
         database.string();
}

void PointAt(Connection& connection, const fs::path& database, int port) {
  const TestServer server = TestServerCoordinates();
  // Replaces the whole parameter list. The path stands alone here, as host and port have entries
  // of their own, unlike in DatabaseString.
  connection.Params() = {"DriverID=FB",
                         "Database=" + database.string(),
                         "User_Name=" + server.user,
                         "Password=" + server.password,
                         "Server=" + server.host,
                         "Port=" + std::to_string(EffectivePort(port))};
}

void DropTestDatabase(const fs::path& database) {
  std::error_code error;
  // A database that is not there counts as dropped, even when no server runs.
  if (!fs::exists(database, error)) return;
  const TestServer server = TestServerCoordinates();
  RequireServer(server, server.port);
  CommandResult result = RunIsql(DatabaseString(database), "DROP DATABASE;\n");
  // A clean exit or a vanished file is enough; only a file that outlives a failed DROP goes on to
  // be removed by hand.
  if (result.exit_code == 0 || !fs::exists(database, error)) return;
  // Not a database the server can open (a broken file, say): remove the file.
  if (!fs::remove(database, error) || error) {
    throw std::runtime_error("cannot drop the test database " + database.string() + ":\n" +
                             result.output);
  }
}

fs::path CreateTestDatabase(std::string_view name, std::initializer_list<fs::path> scripts) {
  return CreateTestDatabase(name, std::vector<fs::path>(scripts));
}

fs::path CreateTestDatabase(std::string_view name, const std::vector<fs::path>& scripts) {
  const TestServer server = TestServerCoordinates();
  RequireServer(server, server.port);
  const fs::path database = TestDataDirectory() / (std::string(name) + ".fdb");
  // CREATE DATABASE refuses a file that exists, so one left under this name by an earlier run goes
  // first.
  DropTestDatabase(database);

  // Nothing is attached yet, so the statement itself carries the server, user and password, quoted
  // for SQL because they stand in the script and not on the command line.
  std::string create = "SET NAMES ISO8859_1;\nCREATE DATABASE " +
                       SqlQuote(DatabaseString(database)) + " USER " + SqlQuote(server.user) +
                       " PASSWORD " + SqlQuote(server.password) +
                       " PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;\n";
  RunScriptChecked("", create, "CREATE DATABASE");
  // Done before the scripts, so that their DDL already gains from it.
  SwitchOffForcedWrites(server, database);

  // Scripts run in the order given, each in its own isql-fb session, so a later one sees what the
  // earlier ones committed. The line break before COMMIT keeps it off a last line that lacks one
  // or ends in a comment.
  for (const fs::path& script : scripts) {
    RunScriptChecked(DatabaseString(database), ReadFile(script) + "\nCOMMIT;\n",
                     "the script " + script.string());
  }
  return database;
}

fs::path CreateSeededDatabase(std::string_view name) {
  // The order matters: the seed rows need the schema's tables.
  return CreateTestDatabase(name, {HostSchemaScript(), SeedScript()});
}

void RunSql(const fs::path& database, std::string_view sql, int port) {
  const TestServer server = TestServerCoordinates();
  RequireServer(server, EffectivePort(port));
  // The COMMIT makes the changes visible to the later sessions that QueryRows opens.
  RunScriptChecked(DatabaseString(database, port), Terminated(sql) + "COMMIT;\n",
                   "the statements\n" + std::string(sql) + "\n");
}

std::vector<std::vector<std::string>> QueryRows(const fs::path& database, std::string_view select,
                                                int port) {
  const TestServer server = TestServerCoordinates();
  RequireServer(server, EffectivePort(port));
  CommandResult result =
      RunIsql(DatabaseString(database, port), "SET LIST ON;\n" + Terminated(select));
  if (result.exit_code != 0) {
    throw std::runtime_error("the query\n" + std::string(select) + "\nfailed on " +
                             DatabaseString(database, port) + ":\n" + result.output);
  }

  // List mode: one "NAME   value" line per column, a blank line after each row.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines before the first row or in succession add no empty rows.
    if (line.empty()) {
      if (!row.empty()) rows.push_back(std::move(row));
      row.clear();
      continue;
    }
    // A line "A" padded with blanks to 32 characters and followed by "b" gives "b"; a line that
    // ends by then is an empty value.
    row.push_back(line.size() > kListValueColumn ? line.substr(kListValueColumn) : "");
  }
  // Keeps the last row when no blank line follows it.
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

std::string QueryOne(const fs::path& database, std::string_view select, int port) {
  std::vector<std::vector<std::string>> rows = QueryRows(database, select, port);
  // No row and an empty first value both give "", so a test that must tell them apart needs
  // QueryRows.
  if (rows.empty() || rows.front().empty()) return "";
  return rows.front().front();
}

}  // namespace veltramonde::testdb
