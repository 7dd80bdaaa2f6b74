#include "testing/private_firebird.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_database.h"

namespace veltramonde::testdb {
namespace {

namespace fs = std::filesystem;

// A database made on the test server is served by the private one, which
// goes away when killed and serves it again after a restart.
TEST(PrivateFirebirdTest, ServesKillsAndRestarts) {
  std::filesystem::path db = CreateTestDatabase(RunName("private_firebird"));
  RunSql(db, "CREATE TABLE T (A VARCHAR(10));\nCOMMIT;\nINSERT INTO T VALUES ('ação');");

  const int port = UnusedPort();
  const std::filesystem::path directory = TestDataDirectory() / RunName("private_server");
  {
    PrivateFirebird server(port, directory, TestServerCoordinates().password);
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

// One process as /proc shows it: its id and start time (together they name
// it even when the id is used again), its state, its parent and its command
// line.
struct ProcessEntry {
  pid_t pid = 0;
  std::string start_time;
  std::string state;
  pid_t parent = 0;
  std::string command;

  // A zombie whose parent ended: init reaps it, in its own time.
  bool LeftToInit() const { return state == "Z" && parent == 1; }
};

// The process `pid` when it exists, zombies included.
bool ReadProcess(pid_t pid, ProcessEntry* entry) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  // After the name: the state (field 3), the parent (4) ... the start time (22).
  std::istringstream fields(stat.substr(name_end + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  if (values.size() < 20) return false;
  std::ifstream cmdline_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(cmdline_file)),
                      std::istreambuf_iterator<char>());
  for (char& c : command) {
    if (c == '\0') c = ' ';
  }
  *entry = {pid, values[19], values[0], static_cast<pid_t>(std::stoi(values[1])), command};
  return true;
}

std::vector<ProcessEntry> AllProcesses() {
  std::vector<ProcessEntry> processes;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessEntry process;
    if (ReadProcess(static_cast<pid_t>(std::stoi(name)), &process)) processes.push_back(process);
  }
  return processes;
}

// What runs for the server of `directory`: the server named in its pid file
// and every process whose command line names the directory (the script that
// starts it, whatever waits for it).
std::vector<ProcessEntry> ProcessesOf(const fs::path& directory) {
  std::vector<ProcessEntry> found;
  for (const ProcessEntry& process : AllProcesses()) {
    if (process.command.find(directory.string()) != std::string::npos) found.push_back(process);
  }
  std::ifstream pid_file(directory / "pid");
  pid_t server_pid = 0;
  ProcessEntry server;
  if (pid_file >> server_pid && ReadProcess(server_pid, &server)) found.push_back(server);
  return found;
}

// Those of `processes` that still exist (as zombies too, unless init is to
// reap them), and any process that names `directory`, after waiting up to
// `patience` for them to go.
std::vector<ProcessEntry> Remaining(const std::vector<ProcessEntry>& processes,
                                    const fs::path& directory, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<ProcessEntry> remaining;
    for (const ProcessEntry& process : processes) {
      ProcessEntry now;
      if (ReadProcess(process.pid, &now) && now.start_time == process.start_time &&
          !now.LeftToInit()) {
        remaining.push_back(now);
      }
    }
    for (const ProcessEntry& process : AllProcesses()) {
      if (process.command.find(directory.string()) != std::string::npos) {
        remaining.push_back(process);
      }
    }
    if (remaining.empty() || std::chrono::steady_clock::now() >= deadline) return remaining;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// However the server is ended, frozen before or not, thawed or not, no
// process that its start made is left: no starter or parent waiting (or
// stopped with it), and no zombie.
TEST(PrivateFirebirdTest, LeavesNoProcessBehind) {
  const fs::path db = CreateTestDatabase(RunName("private_firebird_processes"));
  struct Case {
    const char* name;
    bool freeze;
    bool thaw;
    void (PrivateFirebird::*end)();
  };
  const std::vector<Case> cases = {
      {"killed", false, false, &PrivateFirebird::Kill},
      {"stopped", false, false, &PrivateFirebird::Stop},
      {"frozen, thawed and killed", true, true, &PrivateFirebird::Kill},
      {"frozen, thawed and stopped", true, true, &PrivateFirebird::Stop},
      {"frozen and killed", true, false, &PrivateFirebird::Kill},
      {"frozen and stopped", true, false, &PrivateFirebird::Stop},
  };
  const fs::path directory = TestDataDirectory() / RunName("private_server_processes");
  PrivateFirebird server(0, directory, TestServerCoordinates().password);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Start();
    const std::vector<ProcessEntry> started = ProcessesOf(directory);
    ASSERT_FALSE(started.empty());
    if (c.freeze) server.Freeze();
    if (c.thaw) {
      server.Thaw();
      EXPECT_EQ(QueryOne(db, "SELECT 1 FROM RDB$DATABASE", server.Port()), "1");
    }
    (server.*c.end)();
    for (const ProcessEntry& left : Remaining(started, directory, std::chrono::seconds{10})) {
      ADD_FAILURE() << "left behind: pid " << left.pid << " (state " << left.state << ") "
                    << left.command;
    }
  }
  DropTestDatabase(db);
  fs::remove_all(directory);
}

}  // namespace
}  // namespace veltramonde::testdb
