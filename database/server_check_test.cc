/*
 * Checks the server-machine rule against fake platforms, and once against this machine's real
 * interfaces. Each table case becomes a settings file written by ExeDirectory plus a FakePlatform
 * holding the computer name, the resolver's addresses and the interface addresses. Besides the
 * verdict, the table test counts resolver calls and name reads, which show how far the lookups
 * went, and then expects the same verdict from DescribeServerCheck. The last test makes the
 * lookups throw and expects empty texts.
 */
#include "database/server_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A Debian machine: its name resolves to the loopback alias of /etc/hosts
// first, its interfaces carry the loopback and two LAN addresses.
const std::vector<std::string> kInterfaces = {"127.0.0.1", "192.168.0.10", "10.0.0.5"};
const std::vector<std::string> kAddresses = {"127.0.1.1", "192.168.0.10"};
const std::vector<std::string> kLanFirst = {"192.168.0.10", "10.0.0.5"};

struct ServerCase {
  const char* what;
  std::optional<std::string> servidor_line;  // the line under [Tarvesk]; no file when absent
  std::string computer_name;
  std::vector<std::string> addresses;  // the resolver's for the computer's name
  bool expected;
  int expected_resolves;
  // The address lookup reads the name once and the final comparison with the name reads it again,
  // so a check that runs to the end counts 2.
  int expected_name_reads;
  // Last and with a default, so that a case lists interfaces only when it needs others than
  // kInterfaces.
  std::vector<std::string> interfaces = kInterfaces;
};

const ServerCase kCases[] = {
    {"no settings file", std::nullopt, "farmacia01", kAddresses, true, 0, 0},
    {"no Servidor key", "Caminho=/dados/TARVESK.FDB", "farmacia01", kAddresses, true, 0, 0},
    {"localhost in mixed case", "Servidor=LocalHost", "farmacia01", kAddresses, true, 0, 0},
    {"the loopback address", "Servidor=127.0.0.1", "farmacia01", kAddresses, true, 0, 0},
    {"quoted and blank-padded loopback", "Servidor = '127.0.0.1' ", "farmacia01", kAddresses, true,
     0, 0},
    {"blanks inside quotes count", "Servidor=\"localhost \"", "farmacia01", kAddresses, false, 1,
     2},
    // Addresses of the interfaces, whatever the resolver lists first.
    {"the LAN address behind the loopback alias", "Servidor=192.168.0.10", "farmacia01", kAddresses,
     true, 0, 0},
    {"a second interface's address", "Servidor=10.0.0.5", "farmacia01", kAddresses, true, 0, 0},
    {"an address of the name that no interface carries",
     "Servidor=172.16.1.1",
     "farmacia01",
     {"127.0.1.1", "172.16.1.1"},
     true,
     1,
     1},
    {"an address of the name the resolver lists second",
     "Servidor=10.0.0.5",
     "farmacia01",
     kLanFirst,
     true,
     1,
     1,
     {}},
    {"another computer's address", "Servidor=192.168.0.11", "farmacia01", kAddresses, false, 1, 2},
    // Loopback aliases count only for the same loopback setting.
    {"the loopback alias the name resolves to", "Servidor=127.0.1.1", "farmacia01", kAddresses,
     true, 1, 1},
    {"a loopback alias this computer does not report", "Servidor=127.0.0.2", "farmacia01",
     kAddresses, false, 1, 2},
    {"a loopback alias an interface carries",
     "Servidor=127.0.0.2",
     "farmacia01",
     kAddresses,
     true,
     0,
     0,
     {"127.0.0.1", "127.0.0.2"}},
    // The name.
    {"another computer", "Servidor=balcao02", "farmacia01", kAddresses, false, 1, 2},
    {"the computer name", "Servidor=farmacia01", "farmacia01", kAddresses, true, 1, 2},
    {"the computer name in capitals", "Servidor=FARMACIA01", "farmacia01", kAddresses, true, 1, 2},
    {"a computer name reported in capitals", "Servidor=Farmacia01", "FARMACIA01", kAddresses, true,
     1, 2},
    {"accented capitals are not lowered in the setting", "Servidor=SERVIDOR-ÁGUA", "servidor-água",
     kAddresses, false, 1, 2},
    {"nor in the name", "Servidor=servidor-Água", "SERVIDOR-ÁGUA", kAddresses, true, 1, 2},
    {"the name when the resolver finds nothing",
     "Servidor=farmacia01",
     "farmacia01",
     {},
     true,
     1,
     2},
    {"empty setting while both lookups succeed", "Servidor=", "farmacia01", kAddresses, false, 1,
     2},
    {"empty setting when the resolver finds nothing", "Servidor=", "farmacia01", {}, true, 1, 1},
    {"a computer named localhost is the loopback address", "Servidor=127.0.0.2", "LOCALHOST",
     kAddresses, false, 0, 2},
    {"a computer name that is an address", "Servidor=10.1.2.3", "10.1.2.3", kAddresses, true, 0, 1},
    {"a name that only looks like an address is resolved", "Servidor=10.1.2.300", "10.1.2.300",
     kAddresses, true, 1, 2},
};

// A directory standing for the executable's, with `servidor_line` under
// [Tarvesk] in its settings file (no file when absent).
fs::path ExeDirectory(const fs::path& root, int index,
                      const std::optional<std::string>& servidor_line) {
  // A directory per index keeps one case's settings file from being found by another, which
  // matters most for the case that must have none.
  const fs::path directory = root / std::to_string(index);
  fs::create_directories(directory);
  // The stream is a temporary, so the file is flushed and closed before the check opens it.
  if (servidor_line) {
    // Named as the host system writes it; the check asks for "tarvesk.ini".
    std::ofstream(directory / "Tarvesk.ini") << "[Tarvesk]\n" << *servidor_line << "\n";
  }
  return directory;
}

TEST(ServerCheckTest, ComparesTheServerSettingWithThisComputer) {
  const testing_support::ScopedTempDir scratch("vt-server-check");
  int index = 0;
  for (const ServerCase& c : kCases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.executable_directory = ExeDirectory(scratch.Path(), index++, c.servidor_line);
    platform.computer_name = c.computer_name;
    platform.addresses = c.addresses;
    platform.interface_addresses = c.interfaces;

    // This call must come before the counts are compared and before the copy for
    // DescribeServerCheck is taken, because it is what fills them.
    EXPECT_EQ(Computador_e_Servidor(platform), c.expected);
    EXPECT_EQ(static_cast<int>(platform.resolved_names.size()), c.expected_resolves);
    EXPECT_EQ(platform.computer_name_reads, c.expected_name_reads);
    // Only the computer's own name may reach the resolver; a setting such as "balcao02" is
    // compared as text and not looked up.
    for (const std::string& name : platform.resolved_names) EXPECT_EQ(name, c.computer_name);

    // The operator's view compares the same, with every lookup made.
    FakePlatform described = platform;
    const ServerCheckDetails details = DescribeServerCheck(described);
    EXPECT_EQ(details.is_server, c.expected);
    // The words must be there even when an empty setting matched, as in the case where the
    // resolver finds nothing.
    EXPECT_EQ(details.matched.empty(), !c.expected);
    // Holds also for cases that "localhost" already settled, where the plain check stops before
    // the interfaces.
    EXPECT_EQ(details.interface_addresses, c.interfaces);
    // The name is given as reported: "FARMACIA01" stays in capitals although the comparison lowers
    // it.
    EXPECT_EQ(details.computer_name, c.computer_name);
  }
}

// The real machine: each address of its interfaces is this computer, an
// address of the documentation range is not.
TEST(ServerCheckTest, TheAddressesOfThisMachinesInterfaces) {
  const testing_support::ScopedTempDir scratch("vt-server-check-real");
  const std::vector<std::string> interfaces = Platform::Default().InterfaceIPv4Addresses();
  // Also makes sure that the loop below has at least one address to check.
  ASSERT_NE(std::find(interfaces.begin(), interfaces.end(), "127.0.0.1"), interfaces.end());
  int index = 0;
  for (const std::string& address : interfaces) {
    SCOPED_TRACE(address);
    // No interface addresses are set here: the test relies on the fake then answering with those
    // of the real machine.
    FakePlatform platform;
    platform.executable_directory = ExeDirectory(scratch.Path(), index++, "Servidor=" + address);
    EXPECT_TRUE(Computador_e_Servidor(platform));
  }
  const std::string elsewhere = "203.0.113.77";  // a documentation address
  // If this machine did carry the address, the expectation below would be wrong, so the test stops
  // here instead.
  ASSERT_EQ(std::find(interfaces.begin(), interfaces.end(), elsewhere), interfaces.end());
  FakePlatform platform;
  platform.executable_directory = ExeDirectory(scratch.Path(), index++, "Servidor=" + elsewhere);
  platform.addresses = std::vector<std::string>{};  // whatever the real resolver says
  EXPECT_FALSE(Computador_e_Servidor(platform));
}

TEST(ServerCheckTest, FailedLookupsGiveTheEmptyText) {
  // Both lookups throw, so an empty text can come only from the functions catching the exception
  // themselves.
  struct FailingPlatform : FakePlatform {
    std::string ComputerName() override { throw std::runtime_error("no name"); }
    std::vector<std::string> ResolveIPv4(const std::string&) override {
      throw std::runtime_error("no resolver");
    }
  } failing;
  EXPECT_EQ(CapturarNomeComputador(failing), "");
  EXPECT_EQ(CapturarIP(failing), "");
}

}  // namespace
}  // namespace veltramonde
