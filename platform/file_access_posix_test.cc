// Who may replace or read a file, where POSIX owners and modes decide.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_access.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// The package's folder: the service's account may write in it, but the
// sticky bit keeps it from replacing a file another user (root) left there.
TEST(FileAccessPosix, InAStickyFolderAnotherUsersFileCannotBeReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const testing_support::ScopedTempDir scratch("vt-file-access-posix");
  const fs::path& dir = scratch.Path();
  std::ofstream(dir / "Veltramonde.status") << "{}";
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const bool refused = WhyNotReplaceable(dir / "Veltramonde.status").has_value();
    const bool own_missing_file_fine = !WhyNotReplaceable(dir / "other").has_value();
    ::_exit(refused && own_missing_file_fine ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Everyone may read a file whose mode gives others read access, and the
// answer says which mode that is.
TEST(FileAccessPosix, EveryoneMayReadFollowsTheOthersReadBit) {
  const testing_support::ScopedTempDir scratch("vt-file-access-posix");
  const fs::path file = scratch.Path() / "Tarvesk.ini";
  std::ofstream(file) << "[x]";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(EveryoneMayRead(file), "mode 644");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_FALSE(EveryoneMayRead(file));
  EXPECT_FALSE(EveryoneMayRead(scratch.Path() / "missing"));
}

// Everyone may change a file that others may write, or replace one in a
// folder that others may write without the sticky bit.
TEST(FileAccessPosix, EveryoneMayChangeFollowsTheFileAndItsFolder) {
  const testing_support::ScopedTempDir scratch("vt-file-access-posix");
  const fs::path folder = scratch.Path() / "autoridades";
  fs::create_directory(folder);
  const fs::path file = folder / "ca.pem";
  std::ofstream(file) << "-----BEGIN CERTIFICATE-----";
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(EveryoneMayChange(file), "mode 666");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_FALSE(EveryoneMayChange(file));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(EveryoneMayChange(file),
            "its folder " + folder.string() + " lets everyone replace it (mode 777)");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  EXPECT_FALSE(EveryoneMayChange(file));
  EXPECT_FALSE(EveryoneMayChange(folder / "missing"));
}

}  // namespace
}  // namespace veltramonde
