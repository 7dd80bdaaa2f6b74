#include "platform/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

class FileAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vt-file-access-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileAccessTest, AMissingOrOwnFileCanBeReplacedALinkCannot) {
  EXPECT_FALSE(WhyNotReplaceable(dir_ / "Veltramonde.status"));
  std::ofstream(dir_ / "Veltramonde.log") << "x";
  EXPECT_FALSE(WhyNotReplaceable(dir_ / "Veltramonde.log"));
  fs::create_symlink("/etc/passwd", dir_ / "Veltramonde.lock");
  EXPECT_TRUE(WhyNotReplaceable(dir_ / "Veltramonde.lock"));
}

// The package's folder: the service's account may write in it, but the
// sticky bit keeps it from replacing a file another user (root) left there.
TEST_F(FileAccessTest, InAStickyFolderAnotherUsersFileCannotBeReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::ofstream(dir_ / "Veltramonde.status") << "{}";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const bool refused = WhyNotReplaceable(dir_ / "Veltramonde.status").has_value();
    const bool own_missing_file_fine = !WhyNotReplaceable(dir_ / "other").has_value();
    ::_exit(refused && own_missing_file_fine ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltramonde
