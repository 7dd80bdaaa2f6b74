// Runs every scenario of cases/ through the built service: a fresh host
// database with the scenario's rows, the scenario's settings file beside a
// copy of the executable, one "-once" cycle under the scenario's clock
// (faketime), then the uploaded document, the log entries, the register rows
// and the last-exported day compared with what the scenario expects.
//
// The program is the Debian build's, run directly, unless the environment
// names the Windows build's executable in VT_E2E_WINDOWS_PROGRAM: then that
// one runs through Wine, in the prefix named by WINEPREFIX, with the rest
// of Wine's environment (WINEDLLPATH naming the folder of the tests'
// fbclient.dll bridge) taken from this process's
// (scripts/test-windows-e2e.sh sets it all), started by the Wine command
// that VT_E2E_WINE names (otherwise wine or wine-stable). Both must give
// the same results; a scenario that shows what only one system has names
// its systems in "@@ systems".
//
// VT_E2E_DEBIAN_LAUNCHER, when set, holds the words of a command that runs
// the Debian program: the scenario's command line follows them. With
// "scripts/firebird4-run.sh ROOT --" the program runs inside a Firebird 4.0
// root with the 4.0 client (scripts/test-firebird4.sh).
//
// With VT_E2E_FTP_TLS=1 in the environment, every scenario runs over TLS:
// the FTP receiver speaks FTP over explicit TLS and requires it (with a
// certificate for localhost and 127.0.0.1 from a test authority of the
// run's own), and each scenario's settings file requires TLS and names
// that authority (SegurancaFTP=TLS, CertificadosFTP), unless it sets
// SegurancaFTP itself. The same results are expected: the same document
// bytes on the receiver, the same log entries. (For the Debian build: the
// Windows build's TLS, Schannel given a CA bundle, matches a certificate by
// its DNS names only, and the scenarios name the receiver 127.0.0.1.)
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/types.h"
#include "platform/codepage.h"
#include "testing/ftp_server.h"
#include "testing/process.h"
#include "testing/run_name.h"
#include "testing/scoped_temp_dir.h"
#include "testing/stand_in_proxy.h"
#include "testing/test_authority.h"
#include "testing/test_database.h"
#include "tests/e2e/scenario.h"

namespace veltramonde::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kStandardSettings =
    "[Tarvesk]\n"
    "Servidor=localhost\n"
    "Caminho=${DATABASE}\n"
    "SenhaPrincipal=${SYSDBA_PASSWORD}\n"
    "\n"
    "[Veltramonde]\n"
    "HostFTP=127.0.0.1\n"
    "PortaFTP=${FTP_PORT}\n"
    "PortaBanco=${DATABASE_PORT}\n";

using testing_support::FtpServer;
using testing_support::ReadBytes;
using testing_support::RunName;
using testing_support::RunProcess;
using testing_support::TestAuthority;
using testing_support::WriteBytes;

// The file name, beside the service, of the test authority's certificate,
// for CertificadosFTP (${CA_BUNDLE}).
const char* const kCaBundleName = "autoridade-teste.pem";

// Whether every scenario runs over TLS (see the top of this file).
bool EveryScenarioOverTls() {
  const char* value = std::getenv("VT_E2E_FTP_TLS");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// `settings` requiring TLS of the receiver and trusting the test authority
// (the keys come first in [Veltramonde], which the reader takes), unless
// they set SegurancaFTP themselves.
std::string RequiringTls(const std::string& settings) {
  std::string lower = settings;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("seguranca") != std::string::npos) return settings;
  const std::string keys = std::string("SegurancaFTP=TLS\nCertificadosFTP=") + kCaBundleName + "\n";
  for (std::size_t at = lower.find("[veltramonde]"); at != std::string::npos;
       at = lower.find("[veltramonde]", at + 1)) {
    if (at != 0 && lower[at - 1] != '\n') continue;
    const std::size_t end = settings.find('\n', at);
    if (end == std::string::npos) return settings + "\n" + keys;
    return settings.substr(0, end + 1) + keys + settings.substr(end + 1);
  }
  return settings + "\n[Veltramonde]\n" + keys;
}

// The words of `text`, split at blanks.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The program the scenarios run and how.
struct Program {
  std::string system;                 // "debian" or "windows", as "@@ systems" names them
  fs::path binary;                    // copied into each scenario's folder
  std::string name;                   // its name there
  std::vector<std::string> launcher;  // what runs it: nothing, a launcher, or Wine
  std::vector<std::string> environment;
};

// The first of `names` found on PATH, "" when none is.
std::string OnPath(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::vector<std::string> list;
  for (std::string folder; std::getline(folders, folder, ':');) list.push_back(folder);
  for (const std::string& name : names) {
    for (const std::string& folder : list) {
      if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return name;
    }
  }
  return "";
}

// `argv` run with its standard output and error on a pseudo-terminal of
// util-linux's script, which shows what the terminal showed on its own
// standard output and exits with the command's exit code.
std::vector<std::string> OnAPseudoTerminal(const std::vector<std::string>& argv) {
  std::string command = "exec";
  for (const std::string& word : argv) {
    command += " '";
    for (const char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  return {"script", "--quiet", "--return", "--command", command + " </dev/null", "/dev/null"};
}

// The lines of `output`, each without its line end (LF, or CR LF).
std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The program under test (see the top of this file). Throws
// std::runtime_error when the Windows one is asked for but cannot run.
Program ProgramUnderTest() {
  const char* windows = std::getenv("VT_E2E_WINDOWS_PROGRAM");
  if (windows == nullptr || *windows == '\0') {
    const char* launcher = std::getenv("VT_E2E_DEBIAN_LAUNCHER");
    return {"debian", VT_SERVICE_BINARY, "srvveltramonde", Words(launcher ? launcher : ""), {}};
  }
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0') {
    throw std::runtime_error(
        "VT_E2E_WINDOWS_PROGRAM needs a Wine prefix of the tests' own in WINEPREFIX");
  }
  const char* named_wine = std::getenv("VT_E2E_WINE");
  const std::string wine = named_wine != nullptr && *named_wine != '\0'
                               ? std::string(named_wine)
                               : OnPath({"wine", "wine-stable"});
  if (wine.empty()) throw std::runtime_error("neither wine nor wine-stable is installed");
  if (!fs::is_regular_file(windows)) throw std::runtime_error(std::string("no program ") + windows);
  return {"windows", windows, "srvveltramonde.exe", {wine}, {"WINEDEBUG=-all"}};
}

// The folder of the tests' Firebird client bridge (fbclient.dll), as
// WINEDLLPATH names it for Wine; "" for the Debian build, which links its
// client.
std::string BridgeFolder(const Program& program) {
  const char* folder = std::getenv("WINEDLLPATH");
  return program.system == "windows" && folder != nullptr ? folder : "";
}

// `path` of this machine as the Windows program names it: Wine's drive Z:
// is the machine's root.
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// The registry value by which the Windows program finds the client as a
// shop's installed Firebird is found: the default instance's folder.
constexpr const char* kFirebirdInstances =
    "HKLM\\SOFTWARE\\Firebird Project\\Firebird Server\\Instances";

// While it lives, the Wine prefix's registry names no Firebird instance
// in either of its views (scripts/test-windows-e2e.sh registers the
// bridge's folder as the default one in the 64-bit view); afterwards the
// bridge's folder is registered again.
class RegisteredFirebird {
 public:
  explicit RegisteredFirebird(const Program& program)
      : wine_(program.launcher.at(0)), folder_(WindowsPath(BridgeFolder(program))) {
    Reg({"delete", kFirebirdInstances, "/v", "DefaultInstance", "/f"});
    // The 32-bit view holds one only where something put it there.
    RunProcess(
        {wine_, "reg", "delete", kFirebirdInstances, "/v", "DefaultInstance", "/f", "/reg:32"}, {},
        {"WINEDEBUG=-all"});
  }
  ~RegisteredFirebird() {
    Reg({"add", kFirebirdInstances, "/v", "DefaultInstance", "/t", "REG_SZ", "/d", folder_, "/f"});
  }
  RegisteredFirebird(const RegisteredFirebird&) = delete;
  RegisteredFirebird& operator=(const RegisteredFirebird&) = delete;

 private:
  // In the registry's 64-bit view, the one the program reads: Debian's wine
  // command runs the 32-bit reg.exe once Wine's 32-bit side is installed,
  // and that one would use the 32-bit view.
  void Reg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {wine_, "reg"});
    arguments.push_back("/reg:64");
    const testing_support::ProcessResult done = RunProcess(arguments, {}, {"WINEDEBUG=-all"});
    EXPECT_EQ(done.exit_code, 0) << "wine reg " << arguments[2] << ":\n" << done.output;
  }

  std::string wine_;
  std::string folder_;
};

// The loopback FTP server all scenarios upload to (wire bytes kept), and
// when they run over TLS the authority of its certificate.
FtpServer* ftp_server = nullptr;
TestAuthority* ftp_authority = nullptr;

class EndToEnd : public ::testing::TestWithParam<fs::path> {
 protected:
  static void SetUpTestSuite() {
    if (EveryScenarioOverTls()) {
      ftp_authority = new TestAuthority({"good"});
      ftp_server = new FtpServer(FtpServer::kPyftpdlib, ftp_authority->Certificate("good"));
    } else {
      ftp_server = new FtpServer(FtpServer::kPyftpdlib);
    }
  }
  static void TearDownTestSuite() {
    delete ftp_server;
    delete ftp_authority;
    ftp_server = nullptr;
    ftp_authority = nullptr;
  }
};

// One run of a scenario through the program: what it sets up (the
// receiver, the service's folder, the host database), the runs of the
// program, and the checks of what they left. Each step is a function of its
// own, run in the order the test calls them; a step that fails fatally ends
// the scenario.
// The shared memory and semaphores that libfaketime makes in /dev/shm for
// each process tree it starts in ("faketime_shm_<pid>",
// "sem.faketime_sem_<pid>"). Its first process removes them when it ends
// normally; one that is killed, or ends without running its destructors
// (as under Wine), leaves them behind.
std::set<std::string> FakeClockSharedMemory() {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("faketime_shm_", 0) == 0 || name.rfind("sem.faketime_sem_", 0) == 0) {
      names.insert(name);
    }
  }
  return names;
}

// Removes those of them that appeared since `before` and whose process has
// ended: what the runs of a scenario left behind.
void RemoveFakeClockSharedMemoryOfEndedProcesses(const std::set<std::string>& before) {
  for (const std::string& name : FakeClockSharedMemory()) {
    if (before.count(name) != 0) continue;
    const std::string pid = name.substr(name.rfind('_') + 1);
    std::error_code error;
    if (!fs::exists("/proc/" + pid, error)) fs::remove(fs::path("/dev/shm") / name, error);
  }
}

class ScenarioRun {
 public:
  ScenarioRun(const Scenario& scenario, const Program& program)
      : scenario_(scenario), program_(program) {}
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  // The scenario's day: its clock's, or its first run's.
  void FindDay();
  // The receiver: the suite's, or the scenario's own ("@@ receiver"), with
  // a test authority whose "expiring-soon" certificate ends two weeks after
  // the scenario's day.
  void PickReceiver();
  // The service's folder with a copy of the program (and the authority's
  // certificate), the host database with the scenario's rows, the settings
  // file and an earlier cycle's status file.
  void PrepareFolderAndDatabase();
  // What the scenario sets up beside the service before it runs ("@@ setup").
  void SetUpBesideTheService();
  // The runs: "@@ sequence" lines, or the one command of "@@ clock" and
  // "@@ command", "@@ runs N" times one after the other or "@@ parallel N"
  // at once; each run is started and waited for.
  void ReadRuns();
  void RunTheProgram();
  // Each run's exit code, what the program printed, the status file and the
  // journal.
  void CheckOutputAndStatus();
  // The document on the FTP server.
  void CheckReceiver();
  // What the scenario set up and must find as it was, who owns what the
  // command made, what must not be there, and nothing left beside the
  // service.
  void CheckFolder();
  // The log entries.
  void CheckLog();
  // The register and the last-exported day.
  void CheckDatabase();
  // A passing scenario leaves nothing behind; a failing one keeps its files
  // and its database for a look.
  void CleanUp();

 private:
  // One run of the program: at `clock`, with the receiver's faults, a kill
  // point, the command, and the exit codes it may end with ("killed" for a
  // run that a kill point ended).
  struct Run {
    std::string clock;
    std::vector<std::string> store_faults;
    std::string kill_at;
    std::vector<std::string> command;
    std::vector<std::string> exit_codes;
  };
  // One "@@ sequence" line: CLOCK | FAULTS | COMMAND | EXIT.
  void ReadSequenceLine(const std::string& line);

  const Scenario& scenario_;
  const Program& program_;
  CalendarDay today_;
  std::unique_ptr<TestAuthority> own_authority_;
  std::unique_ptr<FtpServer> own_receiver_;
  FtpServer* receiver_ = nullptr;
  const TestAuthority* authority_ = nullptr;
  fs::path work_;
  fs::path database_;
  std::map<std::string, std::string> values_;
  // The locks this test holds while the command runs; what each name set
  // up held, for "@@ kept".
  std::vector<int> held_locks_;
  std::map<std::string, std::string> set_up_;
  std::optional<RegisteredFirebird> unregistered_;
  bool bridge_hidden_ = false;  // the program runs without WINEDLLPATH
  // "proxy-in-the-environment": the proxy the program's environment names.
  std::unique_ptr<testing_support::StandInProxy> proxy_;
  std::vector<Run> sequence_;
  int parallel_ = 1;
  fs::path journal_;
  std::vector<testing_support::ProcessResult> results_;
  std::vector<std::vector<std::string>> allowed_codes_;
  std::string output_;
};

void ScenarioRun::FindDay() {
  ASSERT_TRUE(scenario_.Has("clock") || scenario_.Has("sequence"))
      << "a scenario needs a clock or a sequence";
  std::string first_clock = scenario_.Has("clock") ? scenario_.Section("clock") : "";
  if (first_clock.empty()) {
    for (const std::string& line : scenario_.Lines("sequence")) {
      if (line[0] != '#') {
        first_clock = line;
        break;
      }
    }
  }
  ASSERT_TRUE(ParseIsoDate(first_clock.substr(0, 10), today_))
      << "a clock that is not YYYY-MM-DD HH:MM:SS: " << first_clock;
}

void ScenarioRun::PickReceiver() {
  receiver_ = ftp_server;
  authority_ = ftp_authority;
  if (scenario_.Has("receiver")) {
    const std::vector<std::string> words = Words(scenario_.Section("receiver"));
    ASSERT_EQ(words.size(), 1u) << "\"@@ receiver\" names one certificate, or plain";
    own_authority_ = std::make_unique<TestAuthority>(
        std::vector<std::string>{words[0] == "plain" ? "good" : words[0]},
        today_ + std::chrono::days(14));
    ASSERT_TRUE(own_authority_->Made()) << own_authority_->Output();
    own_receiver_ = std::make_unique<FtpServer>(
        FtpServer::kPyftpdlib,
        words[0] == "plain" ? fs::path() : own_authority_->Certificate(words[0]));
    receiver_ = own_receiver_.get();
    authority_ = own_authority_.get();
  }
  if (authority_ != nullptr) {
    ASSERT_TRUE(authority_->Made()) << authority_->Output();
  }
  ASSERT_TRUE(receiver_->Running()) << "the test FTP server did not start:\n"
                                    << receiver_->StartOutput();
}

void ScenarioRun::PrepareFolderAndDatabase() {
  work_ = fs::temp_directory_path() / RunName("vt-e2e") / scenario_.name;
  fs::remove_all(work_);
  fs::create_directories(work_);
  fs::copy_file(program_.binary, work_ / program_.name);
  if (authority_ != nullptr) fs::copy_file(authority_->Bundle(), work_ / kCaBundleName);

  database_ =
      testdb::CreateTestDatabase(RunName("e2e_" + scenario_.name), {testdb::HostSchemaScript()});
  values_ = {{"DATABASE", database_.string()},
             {"FTP_PORT", std::to_string(receiver_->Port())},
             {"CA_BUNDLE", kCaBundleName},
             {"DATABASE_PORT", std::to_string(testdb::TestServerCoordinates().port)},
             {"SYSDBA_PASSWORD", testdb::TestServerCoordinates().password},
             {"TEST_PROCESS_ID", std::to_string(::getpid())},
             {"FIREBIRD_CLIENT", BridgeFolder(program_).empty()
                                     ? std::string()
                                     : WindowsPath(BridgeFolder(program_) + "/fbclient.dll")}};
  if (scenario_.Has("host")) testdb::RunSql(database_, Expand(scenario_.Section("host"), values_));
  std::string settings = Expand(
      scenario_.Has("settings") ? scenario_.Section("settings") : kStandardSettings, values_);
  // A scenario with a receiver of its own says itself how it is reached.
  if (EveryScenarioOverTls() && !scenario_.Has("receiver")) settings = RequiringTls(settings);
  WriteBytes(work_ / "Tarvesk.ini", settings);
  receiver_->Clear();
  receiver_->SetStoreFaults({});
  if (scenario_.Has("status-file")) {
    WriteBytes(work_ / "Veltramonde.status", scenario_.Section("status-file") + "\n");
  }
}

void ScenarioRun::SetUpBesideTheService() {
  for (const std::string& line : scenario_.Lines("setup")) {
    const std::vector<std::string> words = Words(line);
    if (words[0] == "hold-lock" || words[0] == "hold-log-lock") {
      // Held both ways: with flock, which the Debian build takes, and with
      // a record lock over the whole file, which Wine's LockFileEx meets.
      const fs::path file =
          work_ / (words[0] == "hold-lock" ? "Veltramonde.lock" : "Veltramonde.log.lock");
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << file;
      held_locks_.push_back(fd);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    } else if (words[0] == "firebird-not-in-registry") {
      if (program_.system == "windows") {
        unregistered_.emplace(program_);
        // Wine's 32-bit side finds the client by its bare name in the
        // folders that WINEDLLPATH names, as if it were in the system
        // folder: where the settings do not name it either, Wine is not
        // pointed at it at all.
        bridge_hidden_ =
            !scenario_.Has("settings") ||
            scenario_.Section("settings").find("${FIREBIRD_CLIENT}") == std::string::npos;
      }
    } else if (words[0] == "proxy-in-the-environment") {
      proxy_ = std::make_unique<testing_support::StandInProxy>();
    } else if (words[0] == "mode" && words.size() == 3) {
      fs::permissions(work_ / words[1], static_cast<fs::perms>(std::stoi(words[2], nullptr, 8)));
    } else if (words[0] == "settings-mode" && words.size() == 2) {
      fs::permissions(work_ / "Tarvesk.ini",
                      static_cast<fs::perms>(std::stoi(words[1], nullptr, 8)));
    } else if (words[0] == "settings-is-directory") {
      fs::remove(work_ / "Tarvesk.ini");
      fs::create_directory(work_ / "Tarvesk.ini");
    } else if (words[0] == "log-is-directory") {
      fs::create_directory(work_ / "Veltramonde.log");
    } else if (words[0] == "file" && words.size() == 2) {
      WriteBytes(work_ / words[1], "left by an earlier cycle\n");
      set_up_[words[1]] = "file";
    } else if (words[0] == "folder" && words.size() == 2) {
      fs::create_directory(work_ / words[1]);
      set_up_[words[1]] = "folder";
    } else if (words[0] == "folder-group" && words.size() == 2) {
      // As the package makes the service's folder: root's and the group's,
      // sticky.
      const group* entry = ::getgrnam(words[1].c_str());
      ASSERT_NE(entry, nullptr) << "no group " << words[1];
      ASSERT_EQ(::chown(work_.c_str(), 0, entry->gr_gid), 0);
      ASSERT_EQ(::chmod(work_.c_str(), 01770), 0);
    } else if (words[0] == "link" && words.size() == 3) {
      fs::create_symlink(words[2], work_ / words[1]);
      set_up_[words[1]] = "link to " + words[2];
    } else {
      FAIL() << "unknown setup line: " << line;
    }
  }
}

void ScenarioRun::ReadSequenceLine(const std::string& line) {
  std::vector<std::string> columns;
  for (std::size_t at = 0;;) {
    const std::size_t bar = line.find(" | ", at);
    columns.push_back(line.substr(at, bar == std::string::npos ? bar : bar - at));
    if (bar == std::string::npos) break;
    at = bar + 3;
  }
  ASSERT_EQ(columns.size(), 4u) << "a sequence line is CLOCK | FAULTS | COMMAND | EXIT: " << line;
  Run run{columns[0], {}, "", Words(columns[2]), Words(columns[3])};
  std::istringstream faults(columns[1]);
  for (std::string fault; std::getline(faults, fault, ';');) {
    const std::vector<std::string> words = Words(fault);
    if (words.empty() || words[0] == "-") continue;
    if (words[0] == "kill-at") {
      run.kill_at = fault.substr(fault.find("kill-at") + 8);
      run.kill_at.erase(run.kill_at.find_last_not_of(' ') + 1);
    } else {
      run.store_faults.push_back(fault.substr(fault.find_first_not_of(' ')));
    }
  }
  sequence_.push_back(run);
}

void ScenarioRun::ReadRuns() {
  if (scenario_.Has("sequence")) {
    for (const std::string& line : scenario_.Lines("sequence")) {
      if (line[0] == '#') continue;
      ASSERT_NO_FATAL_FAILURE(ReadSequenceLine(line));
    }
  } else {
    const Run run{scenario_.Section("clock"),
                  {},
                  "",
                  Words(scenario_.Has("command") ? scenario_.Section("command") : "-once"),
                  Words(scenario_.Has("exit-code") ? scenario_.Section("exit-code") : "0")};
    const int runs = scenario_.Has("runs") ? std::stoi(scenario_.Section("runs")) : 1;
    sequence_.assign(runs, run);
    parallel_ = scenario_.Has("parallel") ? std::stoi(scenario_.Section("parallel")) : 1;
  }
  // A person's terminal: Debian's alone (Wine's console is another matter).
  if (scenario_.Has("terminal")) {
    ASSERT_EQ(program_.system, "debian") << "\"@@ terminal\" needs \"@@ systems debian\"";
  }
}

void ScenarioRun::RunTheProgram() {
  const bool on_a_terminal = scenario_.Has("terminal");
  journal_ = work_ / "journal";
  const std::set<std::string> shared_before = FakeClockSharedMemory();
  for (const Run& run : sequence_) {
    std::vector<std::string> argv = program_.launcher;
    argv.push_back("./" + program_.name);
    argv.insert(argv.end(), run.command.begin(), run.command.end());
    if (on_a_terminal) argv = OnAPseudoTerminal(argv);
    // The clock starts at the run's moment and runs on from there; a kill
    // point preloads the tests' fault injector too. Wine's processes take
    // the clock library of their own word size.
    std::string preload =
        program_.system == "windows" ? VT_FAKETIME_LIBRARY_EACH_WORD_SIZE : VT_FAKETIME_LIBRARY;
    // What Wine's processes preload ahead of it (scripts/test-windows-e2e.sh:
    // the 32-bit Wine's way to the clock library).
    if (const char* ahead = std::getenv("VT_E2E_WINE_PRELOAD");
        program_.system == "windows" && ahead != nullptr && *ahead != '\0') {
      preload = std::string(ahead) + ":" + preload;
    }
    if (!run.kill_at.empty()) preload += std::string(":") + VT_KILL_AT_LIBRARY;
    std::vector<std::string> environment = {"LD_PRELOAD=" + preload, "FAKETIME=@" + run.clock,
                                            "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                            "SRVVELTRAMONDE_TEST_JOURNAL=" + journal_.string()};
    if (!run.kill_at.empty()) environment.push_back("VT_KILL_AT=" + run.kill_at);
    environment.insert(environment.end(), program_.environment.begin(), program_.environment.end());
    if (bridge_hidden_) environment.push_back("WINEDLLPATH=");
    if (proxy_) {
      const std::vector<std::string> entries = proxy_->EnvironmentEntries();
      environment.insert(environment.end(), entries.begin(), entries.end());
    }
    receiver_->SetStoreFaults(run.store_faults);
    std::vector<std::future<testing_support::ProcessResult>> started;
    for (int p = 0; p < parallel_; ++p) {
      started.push_back(
          std::async(std::launch::async, [&] { return RunProcess(argv, work_, environment); }));
    }
    for (auto& one : started) {
      results_.push_back(one.get());
      allowed_codes_.push_back(run.exit_codes);
    }
    receiver_->SetStoreFaults({});
  }
  for (const int fd : held_locks_) ::close(fd);
  unregistered_.reset();
  RemoveFakeClockSharedMemoryOfEndedProcesses(shared_before);
}

void ScenarioRun::CheckOutputAndStatus() {
  for (std::size_t r = 0; r < results_.size(); ++r) {
    const auto& run = results_[r];
    const std::string code = run.exit_code == -1 ? "killed" : std::to_string(run.exit_code);
    EXPECT_TRUE(std::find(allowed_codes_[r].begin(), allowed_codes_[r].end(), code) !=
                allowed_codes_[r].end())
        << "run " << r + 1 << ": exit code " << code << ":\n"
        << run.output;
    output_ += run.output;
  }
  for (const std::string& line : scenario_.Lines("output")) {
    EXPECT_TRUE(std::regex_search(output_, std::regex(Expand(line, values_))))
        << "the output does not match " << line << ":\n"
        << (output_.empty() ? "(the program printed nothing)" : output_);
  }
  if (scenario_.Has("whole-output")) {
    const std::vector<std::string> printed = OutputLines(output_);
    const std::vector<std::string> expected = scenario_.Lines("whole-output");
    EXPECT_EQ(printed.size(), expected.size()) << "the output:\n" << output_;
    for (std::size_t i = 0; i < std::min(printed.size(), expected.size()); ++i) {
      EXPECT_TRUE(std::regex_match(printed[i], std::regex(Expand(expected[i], values_))))
          << "output line " << i + 1 << " \"" << printed[i] << "\" is not " << expected[i]
          << "\nthe output:\n"
          << output_;
    }
  }
  // The status file and the journal's entries, each line a regular
  // expression that must match somewhere in them.
  for (const auto& [section, file] :
       {std::pair{"status", work_ / "Veltramonde.status"}, std::pair{"journal", journal_}}) {
    const std::string text = fs::exists(file) ? ReadBytes(file) : "";
    for (const std::string& line : scenario_.Lines(section)) {
      EXPECT_TRUE(std::regex_search(text, std::regex(Expand(line, values_))))
          << "the " << section << " does not match " << line << ":\n"
          << text;
    }
  }
}

void ScenarioRun::CheckReceiver() {
  if (proxy_) {
    EXPECT_EQ(proxy_->Connections(), 0u)
        << "the proxy that the environment names was used; it was sent:\n"
        << proxy_->Received();
  }
  std::vector<fs::path> uploaded;
  for (const auto& entry : fs::directory_iterator(receiver_->Root())) {
    uploaded.push_back(entry.path());
  }
  const std::string expected_document =
      codepage::Utf8ToAnsi(Expand(scenario_.Section("document"), values_)) + "\r\n";
  // "@@ received NAME": the receiver holds exactly these files.
  std::map<std::string, std::string> received;
  for (const auto& [section, text] : scenario_.sections) {
    if (section.rfind("received ", 0) == 0) received[section.substr(9)] = text;
  }
  if (!received.empty()) {
    std::vector<std::string> names;
    for (const fs::path& file : uploaded) names.push_back(file.filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected_names;
    for (const auto& [name, text] : received) expected_names.push_back(name);
    EXPECT_EQ(names, expected_names) << output_;
    for (const auto& [name, text] : received) {
      if (!fs::exists(receiver_->Root() / name)) continue;
      EXPECT_EQ(ReadBytes(receiver_->Root() / name),
                codepage::Utf8ToAnsi(Expand(text, values_)) + "\r\n")
          << name;
    }
  } else if (scenario_.Has("written-file")) {
    const fs::path written = work_ / scenario_.Section("written-file");
    ASSERT_TRUE(fs::exists(written)) << output_;
    EXPECT_EQ(ReadBytes(written), expected_document);
    EXPECT_TRUE(uploaded.empty()) << "nothing should have been uploaded";
  } else if (scenario_.Has("document")) {
    ASSERT_EQ(uploaded.size(), 1u) << "expected one uploaded document\n" << output_;
    EXPECT_EQ(ReadBytes(uploaded[0]), expected_document) << uploaded[0];
  } else {
    EXPECT_TRUE(uploaded.empty()) << "nothing should have been uploaded, found "
                                  << uploaded.front();
  }
}

void ScenarioRun::CheckFolder() {
  const std::vector<std::string> kept = scenario_.Lines("kept");
  for (const std::string& name : kept) {
    const fs::path path = work_ / name;
    ASSERT_TRUE(set_up_.count(name)) << "\"@@ kept\" names " << name << ", which was not set up";
    if (set_up_[name] == "file") {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(ReadBytes(path), "left by an earlier cycle\n") << path;
    } else if (set_up_[name] == "folder") {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << path;
      EXPECT_TRUE(fs::is_empty(path)) << path;
    } else {
      EXPECT_TRUE(fs::is_symlink(path)) << path;
      std::error_code error;
      EXPECT_EQ("link to " + fs::read_symlink(path, error).string(), set_up_[name]) << path;
    }
  }
  // Who owns what the command made, and its mode: "NAME USER GROUP MODE".
  for (const std::string& line : scenario_.Lines("owner")) {
    const std::vector<std::string> words = Words(line);
    ASSERT_EQ(words.size(), 4u) << line;
    struct stat status {};
    ASSERT_EQ(::lstat((work_ / words[0]).c_str(), &status), 0) << "no " << words[0];
    const passwd* user = ::getpwuid(status.st_uid);
    const group* owning_group = ::getgrgid(status.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    EXPECT_EQ(words[0] + " " + (user ? user->pw_name : std::to_string(status.st_uid)) + " " +
                  (owning_group ? owning_group->gr_name : std::to_string(status.st_gid)) + " " +
                  mode,
              line);
  }
  for (const std::string& name : scenario_.Lines("absent")) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / name))) << "found " << work_ / name;
  }
  for (const auto& entry : fs::directory_iterator(work_)) {
    const std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    EXPECT_EQ(name.rfind("Movimentacao_", 0), std::string::npos)
        << "the local document was not deleted: " << entry.path();
    EXPECT_FALSE(name.ends_with(".tmp")) << "a temporary file was left: " << entry.path();
  }
}

void ScenarioRun::CheckLog() {
  const fs::path log = work_ / "Veltramonde.log";
  const std::vector<std::string> messages = fs::is_regular_file(fs::symlink_status(log))
                                                ? LogMessages(codepage::AnsiToUtf8(ReadBytes(log)))
                                                : std::vector<std::string>{};
  const std::vector<std::string> expected_log = scenario_.Lines("log");
  ASSERT_EQ(messages.size(), expected_log.size())
      << "log entries:\n"
      << (fs::is_regular_file(log) ? codepage::AnsiToUtf8(ReadBytes(log)) : "(no log)");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string want = Expand(expected_log[i], values_);
    if (want.rfind("~ ", 0) == 0) {
      EXPECT_TRUE(std::regex_search(messages[i], std::regex(want.substr(2))))
          << "log entry " << i << ": " << messages[i] << "\ndoes not match: " << want;
    } else {
      EXPECT_EQ(messages[i], want) << "log entry " << i;
    }
  }
}

void ScenarioRun::CheckDatabase() {
  std::vector<std::string> rows;
  for (const auto& row : testdb::QueryRows(
           database_,
           "SELECT SEQUENCIAL, DATAENVIO, HORAENVIO, PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO"
           " FROM VELTRAMONDE ORDER BY SEQUENCIAL")) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += (i ? "|" : "") + (i == 2 ? row[i].substr(0, 5) : row[i]);
    }
    rows.push_back(line);
  }
  std::vector<std::string> expected_rows;
  for (const std::string& line : scenario_.Lines("register")) {
    expected_rows.push_back(Expand(line, values_));
  }
  EXPECT_EQ(rows, expected_rows);

  if (scenario_.Has("last-exported")) {
    std::string day = testdb::QueryOne(database_, "SELECT VELTRAMONDEDATABASE FROM PADRAO");
    if (day == "<null>") day.clear();
    EXPECT_EQ(day, scenario_.Section("last-exported"));
  }
}

void ScenarioRun::CleanUp() {
  if (::testing::Test::HasFailure()) return;
  fs::permissions(work_ / "Tarvesk.ini", fs::perms::owner_all, fs::perm_options::add);
  fs::remove_all(work_.parent_path());
  testdb::DropTestDatabase(database_);
}

TEST_P(EndToEnd, Scenario) {
  const Scenario scenario = ReadScenario(GetParam());
  SCOPED_TRACE(GetParam().string());
  const Program program = ProgramUnderTest();
  if (scenario.Has("systems")) {
    const std::vector<std::string> systems = Words(scenario.Section("systems"));
    if (std::find(systems.begin(), systems.end(), program.system) == systems.end()) {
      GTEST_SKIP() << "a scenario of " << scenario.Section("systems") << " only";
    }
  }
  ScenarioRun run(scenario, program);
  ASSERT_NO_FATAL_FAILURE(run.FindDay());
  ASSERT_NO_FATAL_FAILURE(run.PickReceiver());
  ASSERT_NO_FATAL_FAILURE(run.PrepareFolderAndDatabase());
  ASSERT_NO_FATAL_FAILURE(run.SetUpBesideTheService());
  ASSERT_NO_FATAL_FAILURE(run.ReadRuns());
  run.RunTheProgram();
  ASSERT_NO_FATAL_FAILURE(run.CheckOutputAndStatus());
  ASSERT_NO_FATAL_FAILURE(run.CheckReceiver());
  ASSERT_NO_FATAL_FAILURE(run.CheckFolder());
  ASSERT_NO_FATAL_FAILURE(run.CheckLog());
  run.CheckDatabase();
  run.CleanUp();
}

std::string CaseName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A case file with a misspelt section is refused by name, never run as if
// the section's checks held.
TEST(CaseFile, AnUnknownSectionIsRefused) {
  testing_support::ScopedTempDir dir("vt-e2e-case");
  const fs::path file = dir.Path() / "misspelt.case";
  WriteBytes(file, "@@ about\nmisspelt\n@@ registr\n1|2024-03-06\n");
  try {
    ReadScenario(file);
    FAIL() << "the case file was read";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(":3: no section is called \"registr\""),
              std::string::npos)
        << error.what();
  }
  WriteBytes(file, "@@ about\nwell spelt\n@@ received a.xml\n<x/>\n");
  EXPECT_EQ(ReadScenario(file).Section("received a.xml"), "<x/>");
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(ScenarioFiles(VT_E2E_CASES)),
                         CaseName);

}  // namespace
}  // namespace veltramonde::e2e
