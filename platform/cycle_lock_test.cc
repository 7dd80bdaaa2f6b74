#include "platform/cycle_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.h"
#include "platform/file.h"
#include "testing/file_access_override.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// flock conflicts between two open files also within one process, so one
// process shows what two processes see.
TEST(CycleLock, OneHolderAtATimeAndAWaitThatEndsWhenItLetsGo) {
  const fs::path file =
      fs::temp_directory_path() / ("vt-cycle-lock-" + std::to_string(::getpid()) + ".lock");
  {
    auto first = CycleLock::Acquire(file, milliseconds(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CycleLock::Acquire(file, milliseconds(0)), nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(CycleLock::Acquire(file, milliseconds(300)), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(300));

    std::thread release([&] {
      std::this_thread::sleep_for(milliseconds(200));
      first.reset();
    });
    EXPECT_NE(CycleLock::Acquire(file, milliseconds(5000)), nullptr);
    release.join();
  }
  EXPECT_NE(CycleLock::Acquire(file, milliseconds(0)), nullptr);
  EXPECT_THROW(CycleLock::Acquire(file / "below-a-file", milliseconds(0)), Error);
  fs::remove(file);
}

// A lock file that this user may only read (another user made it, say) can
// be locked: the lock needs no write access. A link is refused, and what it
// points to neither comes into being nor changes.
TEST(CycleLock, NeedsNoWriteAccessAndFollowsNoLink) {
  const fs::path dir =
      fs::temp_directory_path() / ("vt-cycle-lock-dir-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path read_only = dir / "Veltramonde.lock";
  std::ofstream(read_only).close();
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  bool locked = false;
  std::thread as_a_plain_user([&] {
    if (!veltramonde::testing_support::DropFileAccessOverride()) return;
    try {
      locked = CycleLock::Acquire(read_only, milliseconds(0)) != nullptr;
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
    }
  });
  as_a_plain_user.join();
  EXPECT_TRUE(locked);

  const fs::path link = dir / "link.lock";
  fs::create_symlink(dir / "made-by-the-link", link);
  EXPECT_THROW(CycleLock::Acquire(link, milliseconds(0)), LinkRefused);
  EXPECT_FALSE(fs::exists(dir / "made-by-the-link"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltramonde
