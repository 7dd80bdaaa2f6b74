// The log in the folders a shop's computer has: a name with accents
// (C:\Farmácia\ on Windows), on both systems.
#include <gtest/gtest.h>

#include <filesystem>

#include "log/log_file.h"
#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A new log, an entry appended in place, and a log rewritten through a
// temporary file and a rename (its line ends were LF) all land in the folder
// as named, and nothing but the log and its lock stays there.
TEST(LogFolder, AFolderWithAccentsInItsName) {
  const testing_support::ScopedTempDir scratch("vt-log-folder");
  const fs::path folder = scratch.Path() / fs::path(u8"Farmácia São João");
  fs::create_directory(folder);
  FakePlatform clock({{MakeDay(2021, 1, 25), hours{14} + minutes{5} + seconds{9}}});

  AppendLogEntry(folder, clock, "first");
  AppendLogEntry(folder, clock, "second");
  EXPECT_EQ(testing_support::ReadBytes(folder / kLogFileName),
            "\r\n25/01/2021 14:05:09 - first\r\n\r\n25/01/2021 14:05:09 - second\r\n");

  testing_support::WriteBytes(folder / kLogFileName, "an operator's note\n");
  AppendLogEntry(folder, clock, "third");
  EXPECT_EQ(testing_support::ReadBytes(folder / kLogFileName),
            "an operator's note\r\n\r\n25/01/2021 14:05:09 - third\r\n");

  fs::path lock = folder / kLogFileName;
  lock += ".lock";
  int names = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(entry.path() == folder / kLogFileName || entry.path() == lock) << entry.path();
    ++names;
  }
  EXPECT_EQ(names, 2);
}

}  // namespace
}  // namespace veltramonde
