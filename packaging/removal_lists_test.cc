// The Debian package's purge and the Windows uninstaller remove what the
// service writes beside its program, as the program itself names it
// (core/service_files.h): their lists, checked against the program's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/service_files.h"

namespace veltramonde {
namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names beside the program: every kind the service writes, and names of
// the shop's and the operator's that look alike.
const char* const kNames[] = {
    "Veltramonde.log",
    "Veltramonde.log.lock",
    "Veltramonde.lock",
    "Veltramonde.status",
    "Veltramonde.damaged",
    "Movimentacao_Veltramonde_123456780001952024-01-31.xml",
    "Movimentacao_Veltramonde_2024-01-31.xml",
    "Veltramonde.status.4242.tmp",
    "Veltramonde.damaged.4242.tmp",
    "Movimentacao_Veltramonde_123456780001952024-01-31.xml.4242.tmp",
    "Veltramonde.log.aB3dE9.tmp",
    "Tarvesk.ini",
    "Veltramonde.log.1",
    "Veltramonde.lock.4242.tmp",
    "Movimentacao_Veltramonde_leiame.txt",
    "Movimentacao_Veltramonde_marco.xml",
    "exported.xml",
};

// The purge removes exactly what the service writes (the log among it).
TEST(RemovalLists, TheDebianPurgeRemovesWhatTheServiceWritesAndNothingElse) {
  const std::string postrm = ReadSource("packaging/postrm");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(postrm, found, std::regex("\nSERVICE_FILES='([^']*)'\n")))
      << "packaging/postrm names no SERVICE_FILES";
  const std::regex purged("(" + found[1].str() + ")", std::regex::extended);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::regex_match(name, purged), service_files::Parse(name).has_value());
  }
}

// The uninstaller removes every file of the service's but the shop's log
// (and the movement documents, which hold what was not sent).
TEST(RemovalLists, TheWindowsUninstallerRemovesEveryFileOfTheServicesButTheLog) {
  const std::string script = ReadSource("packaging/windows/srvveltramonde.nsi");
  const auto deletes = [&](const std::string& pattern) {
    return script.find("Delete \"$INSTDIR\\" + pattern + "\"") != std::string::npos;
  };
  for (const std::string_view name :
       {service_files::kLogLock, service_files::kCycleLock, service_files::kStatus,
        service_files::kDamagedCopies}) {
    EXPECT_TRUE(deletes(std::string(name))) << name;
  }
  for (const std::string_view name :
       {service_files::kStatus, service_files::kDamagedCopies, service_files::kLog}) {
    EXPECT_TRUE(deletes(std::string(name) + ".*.tmp")) << name;
  }
  EXPECT_FALSE(deletes(std::string(service_files::kLog)));
  EXPECT_FALSE(deletes(std::string(service_files::kSettings)));
}

}  // namespace
}  // namespace veltramonde
