// What only POSIX files have: permission bits and the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/file.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A file these calls make is 0640 whatever the umask.
TEST(FilePosix, NewFilesAre0640) {
  const testing_support::ScopedTempDir scratch("vt-file-posix-test");
  const fs::path& dir = scratch.Path();
  const mode_t previous = ::umask(0);
  const fs::path written = dir / "written";
  const fs::path lock = dir / "lock";
  const fs::path exclusive = dir / "exclusive";
  OpenForWriting(written);
  OpenLockFile(lock);
  CreateExclusive(exclusive);
  const TemporaryFile temporary = CreateTemporaryBeside(dir / "target.xml");
  ::umask(previous);
  for (const fs::path& file : {written, lock, exclusive, temporary.path}) {
    SCOPED_TRACE(file);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
}

// A replacement takes the permissions of the file it replaces; a file
// without any write bit is read-only also for root.
TEST(FilePosix, PermissionsCarryOverAndWriteBitsDecide) {
  const testing_support::ScopedTempDir scratch("vt-file-posix-test");
  const fs::path old = scratch.Path() / "old";
  testing_support::WriteBytes(old, "old");
  ASSERT_EQ(::chmod(old.c_str(), 0604), 0);
  EXPECT_FALSE(IsReadOnly(old));
  TemporaryFile replacement = CreateTemporaryBeside(old);
  CopyPermissions(old, replacement.file);
  struct stat status {};
  ASSERT_EQ(::stat(replacement.path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  ASSERT_EQ(::chmod(old.c_str(), 0444), 0);
  EXPECT_TRUE(IsReadOnly(old));
  EXPECT_TRUE(IsReadOnly(scratch.Path() / "missing"));
}

}  // namespace
}  // namespace veltramonde
