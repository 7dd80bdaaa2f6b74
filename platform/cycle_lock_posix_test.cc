// The cycle lock as an ordinary user sees it, which only POSIX tells apart
// from root's view.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.h"
#include "platform/cycle_lock.h"
#include "testing/file_access_override.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A lock file that another user made, and this user may only read, can be
// locked, also by root once its override of permissions is dropped.
TEST(CycleLockPosix, AnotherUsersReadOnlyLockFileCanBeLocked) {
  const testing_support::ScopedTempDir scratch("vt-cycle-lock-posix");
  const fs::path read_only = scratch.Path() / "Veltramonde.lock";
  std::ofstream(read_only).close();
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  bool locked = false;
  std::thread as_a_plain_user([&] {
    if (!testing_support::DropFileAccessOverride()) return;
    try {
      locked = CycleLock::Acquire(read_only, std::chrono::milliseconds(0)) != nullptr;
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  });
  as_a_plain_user.join();
  EXPECT_TRUE(locked);
}

}  // namespace
}  // namespace veltramonde
