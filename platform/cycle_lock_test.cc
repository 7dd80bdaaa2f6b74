#include "platform/cycle_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/error.h"
#include "platform/file.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The lock conflicts between two open files also within one process (flock
// on POSIX, LockFileEx on Windows), so one process shows what two see.
TEST(CycleLock, OneHolderAtATimeAndAWaitThatEndsWhenItLetsGo) {
  const testing_support::ScopedTempDir scratch("vt-cycle-lock");
  const fs::path file = scratch.Path() / "Veltramonde.lock";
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
}

// A lock file that may only be read can be locked: the lock needs no write
// access. A link is refused, and what it points to neither comes into being
// nor changes (where the system lets the test make a link).
TEST(CycleLock, NeedsNoWriteAccessAndFollowsNoLink) {
  const testing_support::ScopedTempDir scratch("vt-cycle-lock");
  const fs::path read_only = scratch.Path() / "Veltramonde.lock";
  std::ofstream(read_only).close();
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_NE(CycleLock::Acquire(read_only, milliseconds(0)), nullptr);
  fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);

  const fs::path link = scratch.Path() / "link.lock";
  if (!testing_support::MakeSymbolicLink(scratch.Path() / "made-by-the-link", link)) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  EXPECT_THROW(CycleLock::Acquire(link, milliseconds(0)), LinkRefused);
  EXPECT_FALSE(fs::exists(scratch.Path() / "made-by-the-link"));
}

}  // namespace
}  // namespace veltramonde
