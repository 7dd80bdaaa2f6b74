#include "service/operator_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "platform/testing/fake_platform.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// "-export" given a path where anything but a regular file stands refuses
// it before it connects or writes anything, and leaves it as it was.
TEST(ExportCommand, RefusesATargetThatIsNotARegularFile) {
  const testing_support::ScopedTempDir scratch("vt-export-target");
  const fs::path& dir = scratch.Path();
  FakePlatform platform;
  platform.executable_directory = dir;  // no settings: a connection would fail
  const fs::path fifo = dir / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.xml");
  fs::create_symlink(dir / "made-by-the-link", dir / "dangling.xml");
  struct Case {
    fs::path path;
    const char* kind;
  };
  const Case cases[] = {
      {fifo, "a device, FIFO or socket"},
      {dir / "folder.xml", "a directory"},
      {dir / "dangling.xml", "a symbolic link"},
  };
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
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir / "folder.xml"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.xml"));
  EXPECT_FALSE(fs::exists(dir / "made-by-the-link"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace veltramonde
