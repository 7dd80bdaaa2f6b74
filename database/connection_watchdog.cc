#include "database/connection_watchdog.h"

#include <algorithm>
#include <utility>

namespace veltramonde {

namespace {

std::chrono::milliseconds GraceFor(std::chrono::milliseconds bound) {
  return std::clamp(bound / 10, std::chrono::milliseconds{100}, std::chrono::milliseconds{10000});
}

}  // namespace

ConnectionWatchdog::ConnectionWatchdog(std::chrono::milliseconds bound)
    : bound_(bound), grace_(GraceFor(bound)) {}

ConnectionWatchdog::~ConnectionWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ConnectionWatchdog::Watch(Action action) {
  std::unique_lock lock(mutex_);
  std::swap(action_, action);
  lock.unlock();
  // The previous action ends here, outside the lock.
}

// Begin() and End() only move the deadline: the watchdog's thread, waiting
// until the old deadline, finds the new one when it wakes and waits again.
// They wake the thread only when it waits without a deadline (no call was
// running) or for a cancelled call to end, so that a busy walk of many short
// calls costs no thread switch per call.
void ConnectionWatchdog::Begin() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&ConnectionWatchdog::Run, this);
    if (depth_++ == 0) {
      ++call_;
      cancelled_ = false;
    }
    deadline_ = Clock::now() + bound_;
    wake = idle_;
  }
  if (wake) changed_.notify_all();
}

bool ConnectionWatchdog::End() {
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    deadline_ = Clock::now() + bound_;
    if (depth_ > 0 && --depth_ == 0) cancelled = cancelled_;
  }
  if (cancelled) changed_.notify_all();
  return cancelled;
}

void ConnectionWatchdog::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (depth_ == 0 || cancelled_) {
      idle_ = true;
      changed_.wait(lock);
      idle_ = false;
      continue;
    }
    if (Clock::now() < deadline_) {
      changed_.wait_until(lock, deadline_);
      continue;
    }
    // The watched call has gone the whole bound without progress.
    cancelled_ = true;
    const std::uint64_t call = call_;
    const Action action = action_;
    const auto ended = [&] { return stopping_ || depth_ == 0 || call_ != call; };
    lock.unlock();
    if (action) action(Step::kAskServer);
    lock.lock();
    if (changed_.wait_for(lock, grace_, ended)) continue;
    lock.unlock();
    if (action) action(Step::kCloseConnection);
    lock.lock();
  }
}

}  // namespace veltramonde
