#include "database/server_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

struct ServerCase {
  const char* what;
  std::optional<std::string> servidor_line;  // the line under [Tarvesk]; no file when absent
  std::string computer_name;
  std::vector<std::string> addresses;
  bool expected;
  int expected_resolves;
  int expected_name_reads;
};

const std::vector<std::string> kAddresses = {"192.168.0.10", "10.0.0.5"};

const ServerCase kCases[] = {
    {"no settings file", std::nullopt, "farmacia01", kAddresses, true, 0, 0},
    {"no Servidor key", "Caminho=/dados/TARVESK.FDB", "farmacia01", kAddresses, true, 0, 0},
    {"localhost in mixed case", "Servidor=LocalHost", "farmacia01", kAddresses, true, 0, 0},
    {"the loopback address", "Servidor=127.0.0.1", "farmacia01", kAddresses, true, 0, 0},
    {"quoted and blank-padded loopback", "Servidor = '127.0.0.1' ", "farmacia01", kAddresses, true,
     0, 0},
    {"blanks inside quotes count", "Servidor=\"localhost \"", "farmacia01", kAddresses, false, 1,
     2},
    {"the first address", "Servidor=192.168.0.10", "farmacia01", kAddresses, true, 1, 1},
    {"an address the resolver does not list first", "Servidor=10.0.0.5", "farmacia01", kAddresses,
     false, 1, 2},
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

TEST(ServerCheckTest, ComparesTheServerSettingWithThisComputer) {
  const testing_support::ScopedTempDir scratch("vt-server-check");
  const fs::path& root = scratch.Path();

  int index = 0;
  for (const ServerCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path directory = root / std::to_string(index++);
    FakePlatform platform;
    platform.executable_directory = directory;
    platform.computer_name = c.computer_name;
    platform.addresses = c.addresses;
    fs::create_directories(directory);
    if (c.servidor_line) {
      // Named as the host system writes it; the check asks for "tarvesk.ini".
      std::ofstream(directory / "Tarvesk.ini") << "[Tarvesk]\n" << *c.servidor_line << "\n";
    }

    EXPECT_EQ(Computador_e_Servidor(platform), c.expected);
    EXPECT_EQ(static_cast<int>(platform.resolved_names.size()), c.expected_resolves);
    EXPECT_EQ(platform.computer_name_reads, c.expected_name_reads);
    for (const std::string& name : platform.resolved_names) EXPECT_EQ(name, c.computer_name);
  }
}

TEST(ServerCheckTest, FailedLookupsGiveTheEmptyText) {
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
