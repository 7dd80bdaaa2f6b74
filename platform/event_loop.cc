/*
 * Runs posted tasks and timer callbacks one at a time on the thread that calls Run() or
 * ProcessMessages(). Both take an event with TakeDueEvent() while holding mutex_, then release it
 * for Deliver(), so an event may itself post, quit, change timers or process messages. That one
 * mutex also guards the timers: each registers its address in timers_, and its setters change its
 * state under the lock, then wake Run() to work out its sleep anew.
 */
#include "platform/event_loop.h"

#include <algorithm>
#include <limits>

namespace veltramonde {

namespace {

class SteadyClock final : public LoopClock {
 public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const LoopClock& LoopClock::Real() {
  static const SteadyClock clock;
  return clock;
}

EventLoop::EventLoop(const LoopClock& clock) : clock_(clock) {}

EventLoop::~EventLoop() = default;

void EventLoop::SetExceptionHook(ExceptionHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void EventLoop::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    // Set anew on each pass because TakeDueEvent() counts it down through the reference.
    std::size_t no_limit = std::numeric_limits<std::size_t>::max();
    const Task event = TakeDueEvent(clock_.Now(), no_limit, nullptr);
    if (event) {
      lock.unlock();
      Deliver(event);
      lock.lock();
      continue;
    }
    // Sleep until the earliest armed timer falls due, or until woken.
    bool any = false;
    Clock::time_point next{};
    for (const Timer* timer : timers_) {
      if (!timer->enabled_ || timer->interval_ == 0 || timer->running_) continue;
      if (!any || timer->due_ < next) next = timer->due_;
      any = true;
    }
    if (any) {
      // Waited as a duration, so that a clock of the loop's own counts too.
      wake_.wait_for(lock, next - clock_.Now());
    } else {
      wake_.wait(lock);
    }
  }
}

void EventLoop::ProcessMessages() {
  std::unique_lock lock(mutex_);
  // The task count and the time are fixed before the first event, so tasks posted and timers
  // falling due during the call wait for a later one.
  std::size_t task_limit = tasks_.size();
  const Clock::time_point now = clock_.Now();
  // A timer that has fired can still be due at `now`: with due 1, interval 1 and now 20, its next
  // due time is max(2, 20) = 20. This list keeps it from firing twice in one call.
  std::vector<Timer*> fired;
  while (!quit_) {
    const Task event = TakeDueEvent(now, task_limit, &fired);
    if (!event) break;
    lock.unlock();
    Deliver(event);
    lock.lock();
  }
}

void EventLoop::Quit() {
  std::lock_guard lock(mutex_);
  // Nothing resets the flag, so a later Run() returns at once.
  quit_ = true;
  wake_.notify_all();
}

bool EventLoop::QuitRequested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void EventLoop::Post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

EventLoop::Task EventLoop::TakeDueEvent(Clock::time_point now, std::size_t& task_limit,
                                        std::vector<Timer*>* fired_once) {
  // Posted tasks go first; timer events come when nothing else is waiting.
  if (task_limit > 0 && !tasks_.empty()) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    --task_limit;
    return task;
  }
  for (Timer* timer : timers_) {
    if (!timer->enabled_ || timer->interval_ == 0 || timer->running_ || timer->due_ > now) {
      continue;
    }
    if (fired_once != nullptr) {
      if (std::find(fired_once->begin(), fired_once->end(), timer) != fired_once->end()) continue;
      fired_once->push_back(timer);
    }
    // The next event is one interval on; one that fell behind is not repeated.
    timer->due_ = std::max(timer->due_ + std::chrono::milliseconds(timer->interval_), now);
    timer->running_ = true;
    return [this, timer] {
      // The destructor runs also when the callback throws; otherwise running_ would stay set and
      // the timer would never fire again. It uses the timer after the callback, so a callback must
      // not destroy its own timer.
      struct Finish {
        EventLoop* loop;
        Timer* timer;
        ~Finish() {
          std::lock_guard lock(loop->mutex_);
          timer->running_ = false;
          loop->wake_.notify_all();
        }
      } finish{this, timer};
      timer->on_timer_();
    };
  }
  return {};
}

// Must be called without mutex_, which is not recursive. The hook is copied under the lock and
// called outside it, so it too may use the loop.
void EventLoop::Deliver(const Task& event) {
  try {
    event();
  } catch (...) {
    ExceptionHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) {
      try {
        hook(std::current_exception());
      } catch (...) {
        // The hook is the last resort; nothing is left to tell.
      }
    }
  }
}

Timer::Timer(EventLoop& loop, std::uint32_t interval_ms, std::function<void()> on_timer)
    : loop_(loop), on_timer_(std::move(on_timer)), interval_(interval_ms) {
  std::lock_guard lock(loop_.mutex_);
  loop_.timers_.push_back(this);
}

Timer::~Timer() {
  std::lock_guard lock(loop_.mutex_);
  std::erase(loop_.timers_, this);
}

bool Timer::Enabled() const {
  std::lock_guard lock(loop_.mutex_);
  return enabled_;
}

void Timer::SetEnabled(bool enabled) {
  std::lock_guard lock(loop_.mutex_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) ArmLocked();
  loop_.wake_.notify_all();
}

std::uint32_t Timer::Interval() const {
  std::lock_guard lock(loop_.mutex_);
  return interval_;
}

void Timer::SetInterval(std::uint32_t milliseconds) {
  std::lock_guard lock(loop_.mutex_);
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  if (enabled_) ArmLocked();
  loop_.wake_.notify_all();
}

// The caller holds mutex_ and wakes the loop afterwards.
void Timer::ArmLocked() { due_ = loop_.clock_.Now() + std::chrono::milliseconds(interval_); }

}  // namespace veltramonde
