// Runs the built program the way an operator or systemd does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/version.h"
#include "testing/scoped_temp_dir.h"

extern char** environ;

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // A copy beside the test's own files: what the program writes beside
    // its executable (a cycle's log file, say) stays in the test directory.
    program_ = dir_ / "srvveltramonde";
    fs::copy_file(SRVVELTRAMONDE_PROGRAM, program_);
  }

  struct Outcome {
    int exit_code = -1;
    std::string out, err;
  };

  // The environment of this process without NOTIFY_SOCKET and
  // SRVVELTRAMONDE_TEST_SYSTEMD_ROOT, plus `extra`.
  static std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.starts_with("NOTIFY_SOCKET=") || entry.starts_with("SRVVELTRAMONDE_TEST_SYSTEMD_ROOT="))
        continue;
      env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
  }

  pid_t Start(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extra_env = {}) {
    std::vector<std::string> args = {program_.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = Environment(extra_env);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Outcome Wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = Read(dir_ / "out");
    outcome.err = Read(dir_ / "err");
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extra_env = {}) {
    return Wait(Start(arguments, extra_env));
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing_support::ScopedTempDir scratch_{"vt-program"};
  const fs::path& dir_ = scratch_.Path();
  fs::path program_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ProgramTest, StartedByHandWithoutSystemdItRefusesToRun) {
  const Outcome o = Run({});
  EXPECT_NE(o.exit_code, 0);
  EXPECT_TRUE(Contains(o.err, "run it with systemd, or use -run / -once")) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST_F(ProgramTest, Switches) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out_part, err_part;
  };
  const Case cases[] = {
      {{"-version"}, 0, std::string("srvveltramonde ") + SRVVELTRAMONDE_VERSION, ""},
      {{"/HELP"}, 0, "-UNINSTALL", ""},
      // No settings file: the defaults name no reachable database.
      {{"-once"}, 1, "Export cycle: failed at connection", ""},
      {{"-bogus"}, 2, "", "Unknown switch \"-bogus\""},
      {{"-run", "-once"}, 2, "", "Only one"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.arguments);
    const std::string what = testing::PrintToString(c.arguments);
    EXPECT_EQ(o.exit_code, c.exit_code) << what << o.err;
    EXPECT_TRUE(Contains(o.out, c.out_part)) << what << o.out;
    EXPECT_TRUE(Contains(o.err, c.err_part)) << what << o.err;
  }
}

// Into a scratch root, where systemctl enables the unit offline.
TEST_F(ProgramTest, InstallAndUninstallTellWhatHappened) {
  if (std::system("command -v systemctl >/dev/null") != 0) GTEST_SKIP() << "no systemctl";
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "etc/systemd/system");
  const std::map<std::string, std::string> env = {{"SRVVELTRAMONDE_TEST_SYSTEMD_ROOT", root.string()}};
  const fs::path unit = root / "etc/systemd/system/SrvVeltramonde.service";

  Outcome o = Run({"-INSTALL"}, env);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, unit.string())) << o.out;
  EXPECT_TRUE(Contains(o.out, "systemctl start SrvVeltramonde.service")) << o.out;
  const std::string text = Read(unit);
  EXPECT_TRUE(Contains(text, "\nExecStart=" + fs::canonical(program_).string() + "\n")) << text;
  EXPECT_TRUE(fs::is_symlink(root / "etc/systemd/system/multi-user.target.wants" /
                             "SrvVeltramonde.service"));

  o = Run({"/install", "/silent"}, env);
  EXPECT_NE(o.exit_code, 0);
  EXPECT_TRUE(Contains(o.err, "already installed")) << o.err;
  EXPECT_EQ(Read(unit), text);

  o = Run({"-uninstall", "-SILENT"}, env);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(unit));

  o = Run({"-UNINSTALL"}, env);
  EXPECT_NE(o.exit_code, 0);
  EXPECT_TRUE(Contains(o.err, "not installed")) << o.err;
}

// A notification socket standing in for systemd's.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { close(fd_); }

  // The next message; "" when none came within `wait_ms` (by default a
  // generous safety limit).
  std::string Next(int wait_ms = 30000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return "";
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

// At start and on every continue the status line says what the status file
// holds, not merely "Running".
TEST_F(ProgramTest, UnderSystemdItReportsItsStateAndStopsOnSigterm) {
  std::ofstream(dir_ / "Veltramonde.status")
      << "{\"last_cycle_start\": \"2024-03-06T09:15:00\", \"last_cycle_end\": "
         "\"2024-03-06T09:16:00\", \"last_cycle_outcome\": \"exported\", "
         "\"last_upload_time\": \"2024-03-06T09:16:00\", \"last_upload_first_day\": "
         "\"2024-03-01\", \"last_upload_last_day\": \"2024-03-05\", "
         "\"consecutive_failures\": 0}";
  NotifySocket notify(dir_ / "notify");
  const pid_t pid = Start({}, {{"NOTIFY_SOCKET", (dir_ / "notify").string()}});
  const std::string shown =
      "Last cycle: exported (2024-03-06T09:16:00); last upload: 2024-03-06T09:16:00, "
      "2024-03-01..2024-03-05; next cycle ";
  const std::string ready = notify.Next();
  EXPECT_TRUE(Contains(ready, "READY=1\nSTATUS=" + shown)) << ready;
  kill(pid, SIGTSTP);
  EXPECT_EQ(notify.Next(), "STATUS=Paused");
  kill(pid, SIGCONT);
  EXPECT_TRUE(Contains(notify.Next(), "STATUS=" + shown));
  kill(pid, SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  const Outcome o = Wait(pid);
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

// Under a watchdog the idle service beats; SIGHUP runs a cycle at once (here
// one that cannot reach its database and says so in the log) and the
// service goes on; SIGTERM still stops it cleanly.
TEST_F(ProgramTest, UnderAWatchdogItBeatsAndSighupRunsACycleNow) {
  std::ofstream(dir_ / "Tarvesk.ini")
      << "[Tarvesk]\nServidor=localhost\nCaminho=/nonexistent/TARVESK.FDB\n"
         "SenhaPrincipal=x\n[Veltramonde]\nPortaBanco=1\n";
  NotifySocket notify(dir_ / "notify");
  const pid_t pid = Start({}, {{"NOTIFY_SOCKET", (dir_ / "notify").string()},
                               {"WATCHDOG_USEC", "100000"},
                               {"SRVVELTRAMONDE_TEST_JOURNAL", (dir_ / "journal").string()}});
  EXPECT_TRUE(Contains(notify.Next(), "READY=1\nSTATUS=Last cycle: none yet"));
  EXPECT_EQ(notify.Next(), "WATCHDOG=1");
  EXPECT_EQ(notify.Next(), "WATCHDOG=1");

  kill(pid, SIGHUP);
  // The cycle's outcome (STATUS=, for systemctl status) comes long before
  // the scheduled first cycle (60 s after the start); the watchdog's beats
  // pace the wait.
  const fs::path log = dir_ / "Veltramonde.log";
  std::string status;
  for (int beats = 0; beats < 200 && status.empty(); ++beats) {
    const std::string message = notify.Next();
    if (message.rfind("STATUS=", 0) == 0) {
      status = message;
    } else {
      ASSERT_EQ(message, "WATCHDOG=1");
    }
  }
  EXPECT_TRUE(std::regex_search(
      status, std::regex("^STATUS=Last cycle: failed at connection \\([-0-9T:]+\\); "
                         "last upload: none known; next cycle [-0-9T:]+$")))
      << status;
  EXPECT_TRUE(Contains(Read(log), "Falha na conex")) << Read(log);
  // The cycle's journal entry carries the identifier a "-once" entry does.
  EXPECT_TRUE(Contains(Read(dir_ / "journal"), "\nSTEP=connection\n")) << Read(dir_ / "journal");
  EXPECT_TRUE(Contains(Read(dir_ / "journal"), "\nSYSLOG_IDENTIFIER=srvveltramonde\n"))
      << Read(dir_ / "journal");

  kill(pid, SIGTERM);
  std::string message;
  do {
    message = notify.Next();
  } while (message == "WATCHDOG=1");
  EXPECT_EQ(message, "STOPPING=1");
  const Outcome o = Wait(pid);
  EXPECT_EQ(o.exit_code, 0) << o.err;
}

// In a terminal (-run) a hangup means the session ended: the service stops
// rather than go on without it.
TEST_F(ProgramTest, InATerminalAHangupStopsTheService) {
  const pid_t pid = Start({"-run"});
  for (int i = 0; i < 3000 && !Contains(Read(dir_ / "err"), "SrvVeltramonde: Running"); ++i) {
    usleep(10000);
  }
  kill(pid, SIGHUP);
  const Outcome o = Wait(pid);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(Contains(o.err, "SrvVeltramonde: Stopping")) << o.err;
}

// A signal that ends the service is said on standard error (and in syslog)
// before the process ends by it.
TEST_F(ProgramTest, AFatalSignalIsReportedBeforeTheServiceEnds) {
  struct Case {
    int signal_number;
    const char* report;
  };
  for (const Case& c : {Case{SIGUSR1, "ended by signal 10 (SIGUSR1)"},
                        Case{SIGSEGV, "ended by signal 11 (SIGSEGV)"}}) {
    NotifySocket notify(dir_ / "notify");
    const pid_t pid = Start({}, {{"NOTIFY_SOCKET", (dir_ / "notify").string()}});
    EXPECT_TRUE(Contains(notify.Next(), "READY=1\nSTATUS="));
    kill(pid, c.signal_number);
    const Outcome o = Wait(pid);
    EXPECT_EQ(o.exit_code, 128 + c.signal_number) << o.err;
    EXPECT_TRUE(Contains(o.err, c.report)) << o.err;
    fs::remove(dir_ / "notify");
  }
}

// A cycle whose process was killed (the status file still says it runs)
// is recorded when the service starts again: failed, "interrupted" at its
// step, counted among the failures, with its log and journal entries, and
// shown at once in the status line.
TEST_F(ProgramTest, ACycleKilledMidwayIsRecordedAsInterruptedAtTheNextStart) {
  std::ofstream(dir_ / "Veltramonde.status")
      << "{\"consecutive_failures\": 2, \"running_cycle_start\": \"2024-03-06T09:15:00\", "
         "\"running_cycle_step\": \"upload\", \"running_cycle_pid\": 4242}";
  NotifySocket notify(dir_ / "notify");
  const pid_t pid = Start({}, {{"NOTIFY_SOCKET", (dir_ / "notify").string()},
                               {"SRVVELTRAMONDE_TEST_JOURNAL", (dir_ / "journal").string()}});
  EXPECT_TRUE(Contains(notify.Next(), "READY=1\nSTATUS=Last cycle: failed at upload ("));
  kill(pid, SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(Wait(pid).exit_code, 0);

  const std::string status = Read(dir_ / "Veltramonde.status");
  EXPECT_TRUE(Contains(status, "\"last_cycle_outcome\": \"failed\"")) << status;
  EXPECT_TRUE(Contains(status, "\"last_cycle_failed_step\": \"upload\"")) << status;
  EXPECT_TRUE(Contains(status, "\"consecutive_failures\": 3")) << status;
  EXPECT_FALSE(Contains(status, "running_cycle")) << status;
  EXPECT_TRUE(Contains(Read(dir_ / "Veltramonde.log"),
                       "Interrupted: the export cycle that started at 2024-03-06T09:15:00"));
  const std::string journal = Read(dir_ / "journal");
  EXPECT_TRUE(Contains(journal, "OUTCOME=failed\n")) << journal;
  EXPECT_TRUE(Contains(journal, "STEP=upload\n")) << journal;
}

// A crash is one entry in the journal. Under systemd standard error is a
// stream into the journal (JOURNAL_STREAM names it): the syslog entry is
// then the only report. In a terminal the line on standard error is said
// too, since it goes elsewhere.
TEST_F(ProgramTest, AFatalSignalIsOneJournalEntry) {
  for (const bool stderr_is_the_journal : {true, false}) {
    SCOPED_TRACE(stderr_is_the_journal ? "standard error is the journal" : "in a terminal");
    NotifySocket notify(dir_ / "notify");
    NotifySocket syslog(dir_ / "syslog");
    std::ofstream(dir_ / "err").close();  // the file the program's stderr will be
    struct stat err {};
    ASSERT_EQ(stat((dir_ / "err").c_str(), &err), 0);
    std::map<std::string, std::string> env = {
        {"NOTIFY_SOCKET", (dir_ / "notify").string()},
        {"SRVVELTRAMONDE_TEST_SYSLOG_SOCKET", (dir_ / "syslog").string()}};
    if (stderr_is_the_journal) {
      env["JOURNAL_STREAM"] = std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino);
    }
    const pid_t pid = Start({}, env);
    EXPECT_TRUE(Contains(notify.Next(), "READY=1\nSTATUS="));
    kill(pid, SIGABRT);
    const Outcome o = Wait(pid);
    EXPECT_EQ(o.exit_code, 128 + SIGABRT) << o.err;
    EXPECT_EQ(syslog.Next(), "<27>srvveltramonde[" + std::to_string(pid) +
                                 "]: SrvVeltramonde ended by signal 6 (SIGABRT)");
    EXPECT_EQ(syslog.Next(0), "");
    EXPECT_EQ(Contains(o.err, "SrvVeltramonde ended by signal 6 (SIGABRT)"), !stderr_is_the_journal)
        << o.err;
    fs::remove(dir_ / "notify");
    fs::remove(dir_ / "syslog");
  }
}

// No entry carries where the program was built: no CODE_FILE= with the
// build machine's path of a source file.
TEST_F(ProgramTest, CarriesNoSourcePathIntoTheJournal) {
  EXPECT_FALSE(Contains(Read(SRVVELTRAMONDE_PROGRAM), "CODE_FILE=/"));
}

}  // namespace
}  // namespace veltramonde
