// EventLoop and Timer: the main thread's event loop and the re-armable
// millisecond timer whose events it delivers.
//
// The loop runs on one thread (the service's main thread) and runs there, one
// at a time, every event: posted tasks and the events of its timers. Other
// threads may post tasks, change timers and ask the loop to quit; all of
// that is safe for concurrent use.
//
// An exception that escapes an event (std::exception or anything else) is
// handed to the loop's exception hook, and the loop goes on.
//
// A quit request ends Run() once the event it is running has finished; it is
// remembered when it arrives during an event (also while that event works off
// pending events through ProcessMessages()), and no further event starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace veltramonde {

class Timer;

// The time that a loop's timers count in: a steady clock. Real() is
// std::chrono::steady_clock; tests give a loop a clock they move themselves,
// so that no test waits for a timer to fall due. While Run() has nothing to
// do it waits, in real time, as long as the clock says the next timer is
// away, then looks again: a clock that only a test moves should have moved
// past a timer's due time before Run() is asked to deliver it.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~LoopClock() = default;
  // Thread-safe in every implementation used with Run() across threads.
  virtual time_point Now() const = 0;

  static const LoopClock& Real();
};

class EventLoop {
 public:
  using Task = std::function<void()>;
  // Receives every exception that escapes an event. What it throws is dropped.
  using ExceptionHook = std::function<void(std::exception_ptr)>;

  // The loop's timers count in `clock`, which must outlive the loop.
  explicit EventLoop(const LoopClock& clock = LoopClock::Real());
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Replaces the exception hook. Without one, escaped exceptions are dropped.
  void SetExceptionHook(ExceptionHook hook);

  // Runs events on the calling thread until a quit request; returns at once
  // when one was already taken. REQUIRES: not called from within an event.
  void Run();

  // Runs the events that are pending now, each once (tasks posted before the
  // call and timers already due), then returns. Stops early at a quit
  // request, which stays in force. Called from within an event on the loop's
  // thread, it lets the loop work off its pending events once.
  void ProcessMessages();

  // Thread-safe. Asks Run() to end after the event it is running.
  void Quit();
  bool QuitRequested() const;

  // Thread-safe. Queues `task` to run as one event on the loop's thread.
  void Post(Task task);

 private:
  friend class Timer;
  using Clock = LoopClock;

  // Takes the next event that is due at `now` (under the lock): a posted task
  // (only the first `task_limit` of them) or a due timer. Empty when none.
  Task TakeDueEvent(Clock::time_point now, std::size_t& task_limit,
                    std::vector<Timer*>* fired_once);
  void Deliver(const Task& event);

  const LoopClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<Timer*> timers_;
  bool quit_ = false;
  ExceptionHook hook_;
};

// A re-armable millisecond timer delivering its events to an EventLoop.
//
// Created disabled with the interval it is given. While enabled, its event
// fires each time the interval has elapsed, counted from the moment it was
// last armed. Enabling a disabled timer arms it with a fresh countdown of the
// current interval; disabling it drops the countdown and any event not yet
// started. Setting the interval or the enabled flag to the value it already
// has does nothing; changing the interval of an enabled timer re-arms it.
// An interval of 0 never fires.
// An event is never delivered while the previous event of the same timer is
// still running, so a timer's events never overlap.
//
// Thread-safe: any thread may read and change the timer. The timer must be
// destroyed on the loop's thread (or while the loop is not running).
class Timer {
 public:
  Timer(EventLoop& loop, std::uint32_t interval_ms, std::function<void()> on_timer);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;  // milliseconds
  void SetInterval(std::uint32_t milliseconds);

 private:
  friend class EventLoop;
  void ArmLocked();

  EventLoop& loop_;
  const std::function<void()> on_timer_;
  // Guarded by loop_.mutex_.
  bool enabled_ = false;
  std::uint32_t interval_;
  EventLoop::Clock::time_point due_{};
  bool running_ = false;
};

}  // namespace veltramonde
