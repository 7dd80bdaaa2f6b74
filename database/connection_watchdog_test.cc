#include "database/connection_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace veltramonde {
namespace {

using std::chrono::milliseconds;
using Step = ConnectionWatchdog::Step;

// The steps the watchdog took; a call that "hangs" until `release` says so.
struct Recorder {
  std::mutex mutex;
  std::vector<Step> steps;
  bool closes_connection_ends_call = true;
  bool released = false;

  ConnectionWatchdog::Action Action() {
    return [this](Step step) {
      std::lock_guard lock(mutex);
      steps.push_back(step);
      if (step == Step::kCloseConnection && closes_connection_ends_call) released = true;
    };
  }
  // Waits as a blocked client call would, until the connection is closed.
  void Hang() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (released) return;
      }
      std::this_thread::sleep_for(milliseconds{5});
    }
  }
  std::vector<Step> Steps() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

TEST(ConnectionWatchdogTest, AHungCallIsAskedToCancelThenItsConnectionClosed) {
  Recorder recorder;
  ConnectionWatchdog watchdog(milliseconds{300});
  watchdog.Watch(recorder.Action());
  watchdog.Begin();
  watchdog.Begin();  // a nested call is part of the outer one
  recorder.Hang();
  EXPECT_FALSE(watchdog.End());
  EXPECT_TRUE(watchdog.End());
  EXPECT_EQ(recorder.Steps(), (std::vector<Step>{Step::kAskServer, Step::kCloseConnection}));

  // The next call starts afresh.
  watchdog.Begin();
  EXPECT_FALSE(watchdog.End());
  EXPECT_EQ(recorder.Steps().size(), 2u);
}

TEST(ConnectionWatchdogTest, CallsThatProgressOrEndInTimeAreLeftAlone) {
  Recorder recorder;
  ConnectionWatchdog watchdog(milliseconds{300});
  watchdog.Watch(recorder.Action());
  watchdog.Begin();
  // Inner calls ending every 100 ms are progress: 600 ms in all, none of it
  // 300 ms without progress.
  for (int i = 0; i < 6; ++i) {
    watchdog.Begin();
    std::this_thread::sleep_for(milliseconds{100});
    EXPECT_FALSE(watchdog.End());
  }
  EXPECT_FALSE(watchdog.End());
  std::this_thread::sleep_for(milliseconds{500});  // idle between calls
  EXPECT_TRUE(recorder.Steps().empty());
}

TEST(ConnectionWatchdogTest, ACallThatEndsAfterTheServerCancelsItIsNotClosed) {
  Recorder recorder;
  ConnectionWatchdog watchdog(milliseconds{300});
  watchdog.Watch(recorder.Action());
  watchdog.Begin();
  while (recorder.Steps().empty()) std::this_thread::sleep_for(milliseconds{5});
  EXPECT_TRUE(watchdog.End());                     // the server's "cancelled" came back
  std::this_thread::sleep_for(milliseconds{300});  // past the grace
  EXPECT_EQ(recorder.Steps(), std::vector<Step>{Step::kAskServer});
}

}  // namespace
}  // namespace veltramonde
