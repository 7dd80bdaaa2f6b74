#include "platform/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// Every entry carries the program's identifier after the caller's fields,
// so that "journalctl -t srvveltramonde" finds the service's entries and
// those of a "-once" run by hand (which is not part of the unit) alike.
TEST(Journal, EveryEntryCarriesTheProgramsIdentifier) {
  const fs::path file =
      fs::temp_directory_path() / ("vt-journal-" + std::to_string(::getpid()) + ".export");
  fs::remove(file);
  ::setenv("VT_TEST_JOURNAL", file.c_str(), 1);
  const std::unique_ptr<Journal> journal = DefaultJournal();
  ::unsetenv("VT_TEST_JOURNAL");
  journal->Send(kPriorityError, "Export cycle: failed", {{"OUTCOME", "failed"}, {"STEP", "lock"}});
  journal->Send(kPriorityInfo, "Export cycle: exported", {});
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "PRIORITY=3\nMESSAGE=Export cycle: failed\nOUTCOME=failed\nSTEP=lock\n"
            "SYSLOG_IDENTIFIER=srvveltramonde\n\n"
            "PRIORITY=6\nMESSAGE=Export cycle: exported\nSYSLOG_IDENTIFIER=srvveltramonde\n\n");
  fs::remove(file);
}

}  // namespace
}  // namespace veltramonde
