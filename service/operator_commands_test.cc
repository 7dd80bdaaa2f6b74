#include "service/operator_commands.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include "core/error.h"
#include "platform/testing/fake_platform.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// "-export" given a path where anything but a regular file stands refuses
// it before it connects or writes anything, and leaves it as it was. (A
// FIFO, which only POSIX systems put in a folder:
// operator_commands_posix_test.cc.)
class ExportCommand : public testing::Test {
 protected:
  ExportCommand() {
    platform_.executable_directory = dir_;
  }  // no settings: a connection would fail

  void ExpectRefused(const fs::path& path, const std::string& kind) {
    try {
      RunExportCommand(platform_, MakeDay(2024, 3, 4), MakeDay(2024, 3, 5), path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + path.string() + "\" is " + kind +
                                           ", not a regular file: it was left as it is. Give the "
                                           "path of a new file, or of a regular file to replace.");
    }
  }
  std::ptrdiff_t NamesInFolder() const {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }

  testing_support::ScopedTempDir scratch_{"vt-export-target"};
  const fs::path& dir_ = scratch_.Path();
  FakePlatform platform_;
};

TEST_F(ExportCommand, RefusesADirectoryAsTarget) {
  fs::create_directory(dir_ / "folder.xml");
  ExpectRefused(dir_ / "folder.xml", "a directory");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.xml"));
  EXPECT_EQ(NamesInFolder(), 1);
}

TEST_F(ExportCommand, RefusesASymbolicLinkAsTarget) {
  if (!testing_support::CanMakeSymbolicLinks(dir_)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  ASSERT_TRUE(testing_support::MakeSymbolicLink(dir_ / "made-by-the-link", dir_ / "dangling.xml"));
  ExpectRefused(dir_ / "dangling.xml", "a symbolic link");
  EXPECT_TRUE(testing_support::IsSymbolicLink(dir_ / "dangling.xml"));
  EXPECT_FALSE(fs::exists(dir_ / "made-by-the-link"));
  EXPECT_EQ(NamesInFolder(), 1);
}

}  // namespace
}  // namespace veltramonde
