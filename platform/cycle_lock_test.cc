#include "platform/cycle_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/error.h"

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

}  // namespace
}  // namespace veltramonde
