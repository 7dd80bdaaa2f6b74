#include "service/operator_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/testing/fake_platform.h"
#include "platform/testing/special_files.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// "-export" given a path where anything but a regular file stands refuses
// it before it connects or writes anything, and leaves it as it was. (A
// FIFO, which only POSIX systems put in a folder: operator_commands_posix_test.cc.)
TEST(ExportCommand, RefusesATargetThatIsNotARegularFile) {
  const testing_support::ScopedTempDir scratch("vt-export-target");
  const fs::path& dir = scratch.Path();
  FakePlatform platform;
  platform.executable_directory = dir;  // no settings: a connection would fail
  fs::create_directory(dir / "folder.xml");
  struct Case {
    fs::path path;
    const char* kind;
  };
  std::vector<Case> cases = {{dir / "folder.xml", "a directory"}};
  const bool links = testing_support::MakeSymbolicLink(dir / "made-by-the-link", dir / "dangling.xml");
  if (links) cases.push_back({dir / "dangling.xml", "a symbolic link"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      RunExportCommand(platform, MakeDay(2024, 3, 4), MakeDay(2024, 3, 5), c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + c.path.string() + "\" is " + c.kind +
                                           ", not a regular file: it was left as it is. Give the "
                                           "path of a new file, or of a regular file to replace.");
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder.xml"));
  EXPECT_FALSE(fs::exists(dir / "made-by-the-link"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(cases.size()));
  if (links) {
    EXPECT_TRUE(testing_support::IsSymbolicLink(dir / "dangling.xml"));
  } else {
    GTEST_SKIP() << "the case of a symbolic link: this system makes none here";
  }
}

}  // namespace
}  // namespace veltramonde
