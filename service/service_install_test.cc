/*
 * Checks the unit file's text, the install and uninstall round trip, and the choice of directory.
 * The round trip works on real files in a temporary directory with systemctl switched off, so it
 * needs neither root nor a running systemd.
 */
#include "service/service_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/error.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// Binary mode and no trimming, so the comparison covers every byte. A file that cannot be opened
// reads as empty.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The whole text is compared, so a directive added, dropped or reordered in UnitFileText must be
// changed here too.
TEST(UnitFile, DescribesTheServiceForSystemd) {
  EXPECT_EQ(UnitFileText("/opt/veltramonde/srvveltramonde"),
            "[Unit]\n"
            "Description=Veltramonde - Exportação de Dados\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/opt/veltramonde/srvveltramonde\n"
            "Restart=on-failure\n"
            "RestartSec=60\n"
            "TimeoutStopSec=30min\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(UnitFile, ExecutablePathCannotChangeTheCommand) {
  struct Case {
    const char* path;
    const char* exec_start;
  };
  const Case cases[] = {
      {"/opt/my dir/srv", "ExecStart=\"/opt/my dir/srv\"\n"},
      {"/opt/100%/$HOME/srv", "ExecStart=/opt/100%%/$$HOME/srv\n"},
      {"/opt/a\"b\\c;d/srv", "ExecStart=\"/opt/a\\\"b\\\\c;d/srv\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(UnitFileText(c.path).find(c.exec_start), std::string::npos) << c.path;
  }
  // A line break in the path would put a directive of its own into the unit, so it must throw
  // rather than be escaped.
  EXPECT_THROW(UnitFileText("/opt/a\nExecStartPre=/bin/evil"), Error);
}

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vt_units_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    location_.directory = pattern;
  }
  void TearDown() override { fs::remove_all(location_.directory); }
  fs::path Unit() const { return location_.directory / "SrvVeltramonde.service"; }

  // use_systemctl keeps its default of false.
  UnitLocation location_;
};

TEST_F(InstallTest, InstallThenUninstallAndRefusalsChangeNothing) {
  EXPECT_THROW(UninstallService(location_), Error);
  EXPECT_FALSE(fs::exists(Unit()));

  InstallService("/opt/veltramonde/srvveltramonde", location_);
  EXPECT_EQ(Read(Unit()), UnitFileText("/opt/veltramonde/srvveltramonde"));

  // The second path differs from the first, so an overwritten unit would show in the comparison
  // after it.
  try {
    InstallService("/elsewhere/srvveltramonde", location_);
    FAIL() << "a second install must be refused";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("already installed"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read(Unit()), UnitFileText("/opt/veltramonde/srvveltramonde"));

  UninstallService(location_);
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST(UnitLocation, EnvironmentChoosesTheDirectoryAndKeepsSystemctlOut) {
  setenv("SYSTEMD_UNIT_PATH", "/tmp/units-a:/tmp/units-b", 1);
  const UnitLocation custom = DefaultUnitLocation();
  EXPECT_EQ(custom.directory, "/tmp/units-a");
  EXPECT_FALSE(custom.use_systemctl);
  // The environment belongs to the whole process; the variable must go before the standard
  // location can be asked for.
  unsetenv("SYSTEMD_UNIT_PATH");
  const UnitLocation standard = DefaultUnitLocation();
  EXPECT_EQ(standard.directory, "/etc/systemd/system");
  // The expected value depends on the machine, so the test passes with or without systemd running.
  EXPECT_EQ(standard.use_systemctl, fs::is_directory("/run/systemd/system"));
}

}  // namespace
}  // namespace veltramonde
