#include "platform/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testing/environment.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// Every entry carries the program's identifier after the caller's fields,
// so that "journalctl -t srvveltramonde" finds the service's entries and
// those of a "-once" run by hand (which is not part of the unit) alike.
TEST(Journal, EveryEntryCarriesTheProgramsIdentifier) {
  const testing_support::ScopedTempDir scratch("vt-journal");
  const fs::path file = scratch.Path() / "journal.export";
  std::unique_ptr<Journal> journal;
  {
    testing_support::ScopedEnvironment environment;
    environment.Set("SRVVELTRAMONDE_TEST_JOURNAL", file.string());
    journal = DefaultJournal();
  }
  journal->Send(kPriorityError, "Export cycle: failed", {{"OUTCOME", "failed"}, {"STEP", "lock"}});
  journal->Send(kPriorityInfo, "Export cycle: exported", {});
  EXPECT_EQ(testing_support::ReadBytes(file),
            "PRIORITY=3\nMESSAGE=Export cycle: failed\nOUTCOME=failed\nSTEP=lock\n"
            "SYSLOG_IDENTIFIER=srvveltramonde\n\n"
            "PRIORITY=6\nMESSAGE=Export cycle: exported\nSYSLOG_IDENTIFIER=srvveltramonde\n\n");
}

}  // namespace
}  // namespace veltramonde
