#include "platform/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/process.h"
#include "testing/environment.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// Every entry carries the program's identifier after the caller's fields,
// so that "journalctl -t srvveltramonde" finds the service's entries and
// those of a "-once" run by hand (which is not part of the unit) alike.
TEST(Journal, EveryEntryCarriesTheProgramsIdentifier) {
  const fs::path file =
      fs::temp_directory_path() / ("vt-journal-" + std::to_string(ProcessId()) + ".export");
  fs::remove(file);
  std::unique_ptr<Journal> journal;
  {
    testing_support::ScopedEnvironment environment;
    environment.Set("VT_TEST_JOURNAL", file.string());
    journal = DefaultJournal();
  }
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
