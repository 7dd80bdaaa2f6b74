/*
 * Checks the unit text on its own first, then InstallUnit and UninstallUnit against a file tree,
 * and last how DefaultUnitLocation picks its root. The install tests share a fixture whose scratch
 * directory is the location's root, so the unit file is written there and systemctl gets --root.
 * The fixture leaves manager_running false, so no daemon-reload is run. Tests that need a systemd
 * tool skip where the shell does not find it.
 */
#include "platform/posix/systemd_unit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/error.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs `command` through the shell; its exit status, its output in `output`.
int Shell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[1024];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. A shell ended by a signal yields -1, which no
  // exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& tool) {
  std::string ignored;
  return Shell("command -v " + tool, ignored) == 0;
}

TEST(UnitFile, OrdersRestartsWatchesAndConfinesTheService) {
  const std::string text = UnitFileText("/opt/veltramonde/srvveltramonde", "veltramonde");
  for (const char* line :
       {"Documentation=man:srvveltramonde(8)", "Wants=network-online.target",
        "After=network-online.target firebird3.0.service firebird4.0.service", "Type=notify",
        "ExecStart=/opt/veltramonde/srvveltramonde", "WorkingDirectory=/opt/veltramonde",
        "User=veltramonde", "Group=veltramonde", "Restart=always", "RestartSec=60",
        "WatchdogSec=15min", "ProtectSystem=strict", "ReadWritePaths=/opt/veltramonde",
        "CapabilityBoundingSet=", "UMask=0027", "WantedBy=multi-user.target"}) {
    // The newlines on both sides make this a match of a whole line: "CapabilityBoundingSet="
    // passes only with an empty value, which leaves the service no capabilities.
    EXPECT_TRUE(Contains(text, std::string("\n") + line + "\n")) << line << "\n" << text;
  }
  const std::string without_account = UnitFileText("/opt/veltramonde/srvveltramonde");
  EXPECT_FALSE(Contains(without_account, "User=")) << without_account;
  EXPECT_FALSE(Contains(without_account, "Group=")) << without_account;
}

TEST(UnitFile, ExecutablePathCannotChangeTheUnit) {
  struct Case {
    const char* path;
    const char* lines;
  };
  // The expected lines show the two ways of escaping. A blank puts ExecStart in quotes but leaves
  // WorkingDirectory bare; "%" is doubled in both, "$" only in the command. In the last path the
  // quote and the backslash each gain a backslash, and the semicolon only causes the quoting.
  const Case cases[] = {
      {"/opt/my dir/srv", "ExecStart=\"/opt/my dir/srv\"\nWorkingDirectory=/opt/my dir\n"},
      {"/opt/100%/$HOME/srv",
       "ExecStart=/opt/100%%/$$HOME/srv\nWorkingDirectory=/opt/100%%/$HOME\n"},
      {"/opt/a\"b\\c;d/srv", "ExecStart=\"/opt/a\\\"b\\\\c;d/srv\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Contains(UnitFileText(c.path), c.lines)) << c.path << "\n" << UnitFileText(c.path);
  }
  // ReadWritePaths takes a list separated by blanks, so unlike WorkingDirectory this directory
  // needs the quotes to stay one path.
  EXPECT_TRUE(Contains(UnitFileText("/opt/my dir/srv"), "\nReadWritePaths=\"/opt/my dir\"\n"));
  // Unescaped, the newline would end ExecStart and begin a setting of its own; as a control
  // character it makes UnitFileText throw instead.
  EXPECT_THROW(UnitFileText("/opt/a\nExecStartPre=/bin/evil"), Error);
}

// systemd's own checks, where its tools are installed: the unit verifies
// clean, with the package's account and without, and its exposure stays
// below 3.0 ("OK"), also for an executable in a directory with a blank.
TEST(UnitFile, SystemdFindsItCleanAndWellConfined) {
  if (!HaveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const testing_support::ScopedTempDir scratch("vt_units");
  const fs::path program_dir = scratch.Path() / "program dir";
  fs::create_directories(program_dir);
  const fs::path program = program_dir / "srvveltramonde";
  // Any executable serves: systemd checks only that the command exists.
  fs::copy_file("/bin/true", program);
  for (const char* account : {"", "veltramonde"}) {
    SCOPED_TRACE(std::string("account \"") + account + "\"");
    const fs::path unit = scratch.Path() / std::string(kUnitFileName);
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // systemd-analyze reads it.
    std::ofstream(unit) << UnitFileText(program, account);
    std::string output;
    EXPECT_EQ(Shell("systemd-analyze verify --man=no '" + unit.string() + "'", output), 0)
        << output;
    // verify can print a warning and still exit with 0, so silence is required as well.
    EXPECT_EQ(output, "") << output;

    ASSERT_EQ(
        Shell("systemd-analyze security --offline=yes --no-pager '" + unit.string() + "'", output),
        0)
        << output;
    const size_t at = output.find("Overall exposure level for ");
    ASSERT_NE(at, std::string::npos) << output;
    // The number follows the first ": " after the phrase: from "for NAME: 1.5 OK" strtod reads 1.5
    // and stops at the blank.
    const size_t score_at = output.find(": ", at) + 2;
    const double score = std::strtod(output.c_str() + score_at, nullptr);
    // strtod returns 0 when it finds no number, so this bound keeps an unread score from passing
    // as a low one.
    EXPECT_GT(score, 0.0) << output.substr(at);
    EXPECT_LT(score, 3.0) << output.substr(at);
    fs::remove(unit);
  }
}

// Install and uninstall into a scratch root, enabled offline there by the
// real systemctl, as on a machine where systemd is not running.
class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("systemctl")) GTEST_SKIP() << "systemctl is not installed";
    location_.root = scratch_.Path();
    // InstallUnit creates the file but not its parent directories.
    fs::create_directories(location_.UnitDirectory());
  }
  fs::path Unit() const { return location_.UnitDirectory() / std::string(kUnitFileName); }
  // The link that systemctl enable makes for WantedBy=multi-user.target.
  fs::path EnabledLink() const {
    return location_.UnitDirectory() / "multi-user.target.wants" / std::string(kUnitFileName);
  }

  testing_support::ScopedTempDir scratch_{"vt_units"};
  UnitLocation location_;
};

TEST_F(InstallTest, InstallEnablesAndSaysHowToStartUninstallTakesItAllBack) {
  EXPECT_THROW(UninstallUnit(location_), Error);
  EXPECT_FALSE(fs::exists(Unit()));

  const std::string report = InstallUnit("/opt/veltramonde/srvveltramonde", location_);
  EXPECT_EQ(Read(Unit()), UnitFileText("/opt/veltramonde/srvveltramonde"));
  EXPECT_TRUE(fs::is_symlink(EnabledLink()));
  for (const std::string& part : {Unit().string(), std::string("Enabled: yes"),
                                  std::string("systemctl start SrvVeltramonde.service"),
                                  std::string("systemd is not running here")}) {
    EXPECT_TRUE(Contains(report, part)) << part << "\n" << report;
  }

  try {
    // A different executable path, so that the comparison below would notice an overwritten unit.
    InstallUnit("/elsewhere/srvveltramonde", location_);
    FAIL() << "a second install must be refused";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "already installed")) << e.what();
  }
  EXPECT_EQ(Read(Unit()), UnitFileText("/opt/veltramonde/srvveltramonde"));

  const std::string removed = UninstallUnit(location_);
  EXPECT_FALSE(fs::exists(Unit()));
  // symlink_status looks at the link itself. Following it would report a leftover link as absent,
  // since the unit file is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(EnabledLink())));
  EXPECT_TRUE(Contains(removed, Unit().string())) << removed;
}

TEST_F(InstallTest, AUnitOfThePackageIsLeftToThePackage) {
  const fs::path packaged = location_.PackageUnitDirectory() / std::string(kUnitFileName);
  fs::create_directories(packaged.parent_path());
  std::ofstream(packaged) << UnitFileText("/opt/veltramonde/srvveltramonde", kPackageAccount);
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  for (auto command : {+[](const UnitLocation& l) { InstallUnit("/opt/x/srvveltramonde", l); },
                       +[](const UnitLocation& l) { UninstallUnit(l); }}) {
    try {
      command(location_);
      ADD_FAILURE() << "the package's unit must be refused";
    } catch (const Error& e) {
      // Uninstalling also gets this message, not "is not installed", because the package's unit is
      // checked for before the one in etc.
      EXPECT_TRUE(Contains(e.what(), "package")) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(InstallTest, WithoutSystemctlNothingIsInstalledAndTheOperatorIsTold) {
  const char* path = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer from getenv.
  const std::string saved = path != nullptr ? path : "";
  // The scratch directory holds no systemctl, so posix_spawnp, which searches this PATH, returns
  // ENOENT. SetUp has already looked for the tool with the real PATH.
  setenv("PATH", scratch_.Path().c_str(), 1);
  try {
    InstallUnit("/opt/veltramonde/srvveltramonde", location_);
    ADD_FAILURE() << "installing must fail without systemctl";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "systemctl is not installed")) << e.what();
    EXPECT_TRUE(Contains(e.what(), "could not be enabled")) << e.what();
  }
  setenv("PATH", saved.c_str(), 1);
  // The unit file had been written before systemctl failed, so its absence shows that InstallUnit
  // took it back.
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST(UnitLocation, EnvironmentChoosesARootAndNeverTheRunningManager) {
  setenv("SRVVELTRAMONDE_TEST_SYSTEMD_ROOT", "/tmp/image-root", 1);
  const UnitLocation custom = DefaultUnitLocation();
  EXPECT_EQ(custom.UnitDirectory(), "/tmp/image-root/etc/systemd/system");
  // Holds under a running systemd too: with a custom root, /run/systemd/system is not consulted.
  EXPECT_FALSE(custom.manager_running);
  unsetenv("SRVVELTRAMONDE_TEST_SYSTEMD_ROOT");
  const UnitLocation standard = DefaultUnitLocation();
  EXPECT_EQ(standard.UnitDirectory(), "/etc/systemd/system");
  EXPECT_EQ(standard.manager_running, fs::is_directory("/run/systemd/system"));
}

}  // namespace
}  // namespace veltramonde
