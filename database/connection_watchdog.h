// ConnectionWatchdog: makes sure that no call to the database server waits
// for ever, for a server that has stopped answering (a frozen process, a
// machine that hangs) or a statement that runs far too long.
//
// The connection brackets every call that waits for the server with Begin()
// and End(). Calls may nest: only the outermost pair makes one watched call,
// and every Begin() or End() inside it counts as progress. When a watched
// call has gone `bound` without progress, the watchdog's own thread cancels
// it in two steps, through the action given to Watch():
//   1. kAskServer: the server is asked to cancel what it runs; a server that
//      runs makes the call fail with its "cancelled" error;
//   2. kCloseConnection, when the call has still not ended after a grace
//      period (a tenth of the bound, between 100 ms and 10 s): the client
//      closes its side of the connection, which makes the call return at
//      once even when the server process does not run at all.
// The outermost End() then tells the caller that the call was cancelled,
// whatever the call itself reported; the connection is of no further use.
//
// Thread-safe. Begin(), End() and Watch() come from the connection's thread;
// the actions run on the watchdog's thread, never under its lock. The thread
// starts with the first Begin() and ends with the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace veltramonde {

class ConnectionWatchdog {
 public:
  enum class Step { kAskServer, kCloseConnection };
  using Action = std::function<void(Step)>;

  // REQUIRES: bound > 0.
  explicit ConnectionWatchdog(std::chrono::milliseconds bound);
  ~ConnectionWatchdog();
  ConnectionWatchdog(const ConnectionWatchdog&) = delete;
  ConnectionWatchdog& operator=(const ConnectionWatchdog&) = delete;

  std::chrono::milliseconds Bound() const { return bound_; }

  // The action that cancels the calls from now on (an empty one: there is
  // nothing to cancel). An action already running goes on with the one it
  // was given.
  void Watch(Action action);

  // A call that waits for the server begins.
  void Begin();
  // The call ends. True only from the outermost End() of a watched call that
  // the watchdog cancelled.
  bool End();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  const std::chrono::milliseconds bound_;
  const std::chrono::milliseconds grace_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Action action_;
  int depth_ = 0;
  std::uint64_t call_ = 0;  // numbers the watched calls
  Clock::time_point deadline_{};
  bool cancelled_ = false;  // the current watched call was cancelled
  bool stopping_ = false;
  bool idle_ = false;  // the thread waits without a deadline: Begin() wakes it
  std::thread thread_;
};

}  // namespace veltramonde
