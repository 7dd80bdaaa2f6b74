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
// (scripts/test-windows-e2e.sh sets it all). Both must give the same
// results; a scenario that shows what only one system has names its
// systems in "@@ systems".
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
#include <regex>
#include <sstream>
#include <stdexcept>

#include "core/types.h"
#include "platform/codepage.h"
#include "testing/ftp_server.h"
#include "testing/process.h"
#include "testing/run_name.h"
#include "testing/scoped_temp_dir.h"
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
  std::vector<std::string> launcher;  // what runs it: nothing, or Wine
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

// The program under test (see the top of this file). Throws
// std::runtime_error when the Windows one is asked for but cannot run.
Program ProgramUnderTest() {
  const char* windows = std::getenv("VT_E2E_WINDOWS_PROGRAM");
  if (windows == nullptr || *windows == '\0') {
    return {"debian", VT_SERVICE_BINARY, "srvveltramonde", {}, {}};
  }
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0') {
    throw std::runtime_error(
        "VT_E2E_WINDOWS_PROGRAM needs a Wine prefix of the tests' own in WINEPREFIX");
  }
  const std::string wine = OnPath({"wine", "wine-stable"});
  if (wine.empty()) throw std::runtime_error("neither wine nor wine-stable is installed");
  if (!fs::is_regular_file(windows)) throw std::runtime_error(std::string("no program ") + windows);
  return {"windows", windows, "srvveltramonde.exe", {wine}, {"WINEDEBUG=-all"}};
}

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
  ASSERT_TRUE(scenario.Has("clock")) << "a scenario needs a clock";
  CalendarDay today;
  ASSERT_TRUE(ParseIsoDate(scenario.Section("clock").substr(0, 10), today))
      << "a clock that is not YYYY-MM-DD HH:MM:SS: " << scenario.Section("clock");

  // The receiver: the suite's, or the scenario's own ("@@ receiver"), with
  // a test authority whose "expiring-soon" certificate ends two weeks after
  // the scenario's day.
  std::unique_ptr<TestAuthority> own_authority;
  std::unique_ptr<FtpServer> own_receiver;
  FtpServer* receiver = ftp_server;
  const TestAuthority* authority = ftp_authority;
  if (scenario.Has("receiver")) {
    const std::vector<std::string> words = Words(scenario.Section("receiver"));
    ASSERT_EQ(words.size(), 1u) << "\"@@ receiver\" names one certificate, or plain";
    own_authority = std::make_unique<TestAuthority>(
        std::vector<std::string>{words[0] == "plain" ? "good" : words[0]},
        today + std::chrono::days(14));
    ASSERT_TRUE(own_authority->Made()) << own_authority->Output();
    own_receiver = std::make_unique<FtpServer>(
        FtpServer::kPyftpdlib,
        words[0] == "plain" ? fs::path() : own_authority->Certificate(words[0]));
    receiver = own_receiver.get();
    authority = own_authority.get();
  }
  if (authority != nullptr) {
    ASSERT_TRUE(authority->Made()) << authority->Output();
  }
  ASSERT_TRUE(receiver->Running()) << "the test FTP server did not start:\n"
                                   << receiver->StartOutput();

  const fs::path work = fs::temp_directory_path() / RunName("vt-e2e") / scenario.name;
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(program.binary, work / program.name);
  if (authority != nullptr) fs::copy_file(authority->Bundle(), work / kCaBundleName);

  const fs::path database =
      testdb::CreateTestDatabase(RunName("e2e_" + scenario.name), {testdb::HostSchemaScript()});
  const std::map<std::string, std::string> values = {
      {"DATABASE", database.string()},
      {"FTP_PORT", std::to_string(receiver->Port())},
      {"CA_BUNDLE", kCaBundleName},
      {"DATABASE_PORT", std::to_string(testdb::TestServerCoordinates().port)},
      {"SYSDBA_PASSWORD", testdb::TestServerCoordinates().password}};
  if (scenario.Has("host")) testdb::RunSql(database, Expand(scenario.Section("host"), values));
  std::string settings =
      Expand(scenario.Has("settings") ? scenario.Section("settings") : kStandardSettings, values);
  if (EveryScenarioOverTls()) settings = RequiringTls(settings);
  WriteBytes(work / "Tarvesk.ini", settings);
  receiver->Clear();

  // What the scenario sets up beside the service before it runs; what each
  // name set up held, for "@@ kept".
  int lock_fd = -1;
  std::map<std::string, std::string> set_up;
  for (const std::string& line : scenario.Lines("setup")) {
    const std::vector<std::string> words = Words(line);
    if (words[0] == "hold-lock") {
      // Held both ways: with flock, which the Debian build takes, and with
      // a record lock over the whole file, which Wine's LockFileEx meets.
      lock_fd = ::open((work / "Veltramonde.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(lock_fd, F_OFD_SETLK, &whole), 0);
    } else if (words[0] == "settings-mode" && words.size() == 2) {
      fs::permissions(work / "Tarvesk.ini",
                      static_cast<fs::perms>(std::stoi(words[1], nullptr, 8)));
    } else if (words[0] == "settings-is-directory") {
      fs::remove(work / "Tarvesk.ini");
      fs::create_directory(work / "Tarvesk.ini");
    } else if (words[0] == "log-is-directory") {
      fs::create_directory(work / "Veltramonde.log");
    } else if (words[0] == "file" && words.size() == 2) {
      WriteBytes(work / words[1], "left by an earlier cycle\n");
      set_up[words[1]] = "file";
    } else if (words[0] == "folder" && words.size() == 2) {
      fs::create_directory(work / words[1]);
      set_up[words[1]] = "folder";
    } else if (words[0] == "folder-group" && words.size() == 2) {
      // As the package makes the service's folder: root's and the group's,
      // sticky.
      const group* entry = ::getgrnam(words[1].c_str());
      ASSERT_NE(entry, nullptr) << "no group " << words[1];
      ASSERT_EQ(::chown(work.c_str(), 0, entry->gr_gid), 0);
      ASSERT_EQ(::chmod(work.c_str(), 01770), 0);
    } else if (words[0] == "link" && words.size() == 3) {
      fs::create_symlink(words[2], work / words[1]);
      set_up[words[1]] = "link to " + words[2];
    } else {
      FAIL() << "unknown setup line: " << line;
    }
  }

  std::vector<std::string> argv = program.launcher;
  argv.push_back("./" + program.name);
  for (const std::string& word :
       Words(scenario.Has("command") ? scenario.Section("command") : "-once")) {
    argv.push_back(word);
  }
  const fs::path journal = work / "journal";
  // The clock starts at the scenario's moment and runs on from there.
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + VT_FAKETIME_LIBRARY, "FAKETIME=@" + scenario.Section("clock"),
      "FAKETIME_DONT_FAKE_MONOTONIC=1", "VT_TEST_JOURNAL=" + journal.string()};
  environment.insert(environment.end(), program.environment.begin(), program.environment.end());
  // "@@ runs N" runs the command N times, one after the other; "@@ parallel
  // N" starts N at once. Each must exit with one of the codes of
  // "@@ exit-code" (default 0).
  const int runs = scenario.Has("runs") ? std::stoi(scenario.Section("runs")) : 1;
  const int parallel = scenario.Has("parallel") ? std::stoi(scenario.Section("parallel")) : 1;
  std::vector<testing_support::ProcessResult> results;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::future<testing_support::ProcessResult>> started;
    for (int p = 0; p < parallel; ++p) {
      started.push_back(
          std::async(std::launch::async, [&] { return RunProcess(argv, work, environment); }));
    }
    for (auto& run : started) results.push_back(run.get());
  }
  if (lock_fd >= 0) ::close(lock_fd);
  std::vector<int> allowed;
  for (const std::string& code :
       Words(scenario.Has("exit-code") ? scenario.Section("exit-code") : "0")) {
    allowed.push_back(std::stoi(code));
  }
  std::string output;
  for (const auto& run : results) {
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), run.exit_code) != allowed.end())
        << "exit code " << run.exit_code << ":\n"
        << run.output;
    output += run.output;
  }
  for (const std::string& line : scenario.Lines("output")) {
    EXPECT_TRUE(std::regex_search(output, std::regex(Expand(line, values))))
        << "the output does not match " << line << ":\n"
        << output;
  }
  // The status file and the journal's entries, each line a regular
  // expression that must match somewhere in them.
  for (const auto& [section, file] :
       {std::pair{"status", work / "Veltramonde.status"}, std::pair{"journal", journal}}) {
    const std::string text = fs::exists(file) ? ReadBytes(file) : "";
    for (const std::string& line : scenario.Lines(section)) {
      EXPECT_TRUE(std::regex_search(text, std::regex(Expand(line, values))))
          << "the " << section << " does not match " << line << ":\n"
          << text;
    }
  }

  // The document on the FTP server, and nothing left beside the service.
  std::vector<fs::path> uploaded;
  for (const auto& entry : fs::directory_iterator(receiver->Root())) {
    uploaded.push_back(entry.path());
  }
  const std::string expected_document =
      codepage::Utf8ToAnsi(Expand(scenario.Section("document"), values)) + "\r\n";
  if (scenario.Has("written-file")) {
    const fs::path written = work / scenario.Section("written-file");
    ASSERT_TRUE(fs::exists(written)) << output;
    EXPECT_EQ(ReadBytes(written), expected_document);
    EXPECT_TRUE(uploaded.empty()) << "nothing should have been uploaded";
  } else if (scenario.Has("document")) {
    ASSERT_EQ(uploaded.size(), 1u) << "expected one uploaded document\n" << output;
    EXPECT_EQ(ReadBytes(uploaded[0]), expected_document) << uploaded[0];
  } else {
    EXPECT_TRUE(uploaded.empty()) << "nothing should have been uploaded, found "
                                  << uploaded.front();
  }
  // What the scenario set up and must find as it was; what must not be
  // there.
  const std::vector<std::string> kept = scenario.Lines("kept");
  for (const std::string& name : kept) {
    const fs::path path = work / name;
    ASSERT_TRUE(set_up.count(name)) << "\"@@ kept\" names " << name << ", which was not set up";
    if (set_up[name] == "file") {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(ReadBytes(path), "left by an earlier cycle\n") << path;
    } else if (set_up[name] == "folder") {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << path;
      EXPECT_TRUE(fs::is_empty(path)) << path;
    } else {
      EXPECT_TRUE(fs::is_symlink(path)) << path;
      std::error_code error;
      EXPECT_EQ("link to " + fs::read_symlink(path, error).string(), set_up[name]) << path;
    }
  }
  // Who owns what the command made, and its mode: "NAME USER GROUP MODE".
  for (const std::string& line : scenario.Lines("owner")) {
    const std::vector<std::string> words = Words(line);
    ASSERT_EQ(words.size(), 4u) << line;
    struct stat status {};
    ASSERT_EQ(::lstat((work / words[0]).c_str(), &status), 0) << "no " << words[0];
    const passwd* user = ::getpwuid(status.st_uid);
    const group* owning_group = ::getgrgid(status.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    EXPECT_EQ(words[0] + " " + (user ? user->pw_name : std::to_string(status.st_uid)) + " " +
                  (owning_group ? owning_group->gr_name : std::to_string(status.st_gid)) + " " +
                  mode,
              line);
  }
  for (const std::string& name : scenario.Lines("absent")) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << "found " << work / name;
  }
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    EXPECT_EQ(name.rfind("Movimentacao_", 0), std::string::npos)
        << "the local document was not deleted: " << entry.path();
    EXPECT_FALSE(name.ends_with(".tmp")) << "a temporary file was left: " << entry.path();
  }

  // The log entries.
  const fs::path log = work / "Veltramonde.log";
  const std::vector<std::string> messages = fs::is_regular_file(fs::symlink_status(log))
                                                ? LogMessages(codepage::AnsiToUtf8(ReadBytes(log)))
                                                : std::vector<std::string>{};
  const std::vector<std::string> expected_log = scenario.Lines("log");
  ASSERT_EQ(messages.size(), expected_log.size())
      << "log entries:\n"
      << (fs::is_regular_file(log) ? codepage::AnsiToUtf8(ReadBytes(log)) : "(no log)");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string want = Expand(expected_log[i], values);
    if (want.rfind("~ ", 0) == 0) {
      EXPECT_TRUE(std::regex_search(messages[i], std::regex(want.substr(2))))
          << "log entry " << i << ": " << messages[i] << "\ndoes not match: " << want;
    } else {
      EXPECT_EQ(messages[i], want) << "log entry " << i;
    }
  }

  // The register and the last-exported day.
  std::vector<std::string> rows;
  for (const auto& row : testdb::QueryRows(
           database,
           "SELECT SEQUENCIAL, DATAENVIO, HORAENVIO, PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO"
           " FROM VELTRAMONDE ORDER BY SEQUENCIAL")) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += (i ? "|" : "") + (i == 2 ? row[i].substr(0, 5) : row[i]);
    }
    rows.push_back(line);
  }
  std::vector<std::string> expected_rows;
  for (const std::string& line : scenario.Lines("register")) {
    expected_rows.push_back(Expand(line, values));
  }
  EXPECT_EQ(rows, expected_rows);

  if (scenario.Has("last-exported")) {
    std::string day = testdb::QueryOne(database, "SELECT VELTRAMONDEDATABASE FROM PADRAO");
    if (day == "<null>") day.clear();
    EXPECT_EQ(day, scenario.Section("last-exported"));
  }

  // A passing scenario leaves nothing behind; a failing one keeps its files
  // and its database for a look.
  if (!HasFailure()) {
    fs::permissions(work / "Tarvesk.ini", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(work.parent_path());
    testdb::DropTestDatabase(database);
  }
}

std::string CaseName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(ScenarioFiles(VT_E2E_CASES)),
                         CaseName);

}  // namespace
}  // namespace veltramonde::e2e
