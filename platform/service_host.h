// The service host: what stands, on Linux, in place of the Windows service
// framework.
//
// systemd starts the service (a unit of Type=notify) and is told its state
// through the sd_notify protocol: "READY=1" with "STATUS=Running" once it
// runs, "STATUS=Paused" / "STATUS=Running" on pause and continue, and
// "STOPPING=1" at a stop request. Control requests arrive as signals:
// SIGTERM and SIGINT stop, SIGTSTP pauses, SIGCONT continues. They are read
// through a signalfd on the control thread; no work runs in a signal handler.
// The host's own failures go to syslog (ident "srvveltramonde", LOG_ERR),
// never to the service's log file.
//
// Threads: the main thread runs the EventLoop; a control thread runs the
// service's execute handler, which calls ProcessRequests() to wait for the
// control requests. When the handler returns, the loop is asked to quit and
// ends after the event it is running; Run() then returns.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/event_loop.h"

namespace veltramonde {

enum class ControlRequest { kStop, kPause, kContinue };

// Where the control thread's requests come from: signals, when asked to
// watch them, and requests posted from within the process.
class ControlRequests {
 public:
  // With `watch_signals`, blocks SIGTERM, SIGINT, SIGTSTP and SIGCONT in the
  // calling thread (threads it creates later inherit that) and receives them
  // through a signalfd. REQUIRES: then called on the main thread before any
  // other thread starts. Throws Error when the signalfd cannot be opened.
  explicit ControlRequests(bool watch_signals);
  ~ControlRequests();  // gives the calling thread its old signal mask back
  ControlRequests(const ControlRequests&) = delete;
  ControlRequests& operator=(const ControlRequests&) = delete;

  // Blocks until the next request; posted requests come first, in order.
  ControlRequest Wait();

  // Thread-safe. Queues `request` for Wait().
  void Post(ControlRequest request);

 private:
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  sigset_t old_mask_{};
  std::mutex mutex_;
  std::deque<ControlRequest> posted_;
};

// Sends `state` (sd_notify lines) to systemd; does nothing when the process
// was not started by systemd (no NOTIFY_SOCKET).
void SystemdNotify(const std::string& state);

// Writes one error entry with `text` to syslog, as "srvveltramonde".
void ReportHostFailure(const std::string& text);

class ServiceHost {
 public:
  using Notifier = std::function<void(const std::string&)>;

  // `notify` receives every state report (SystemdNotify for the real host).
  ServiceHost(EventLoop& loop, ControlRequests& requests, Notifier notify = SystemdNotify);
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Reports running, runs `execute` on a new control thread and the event
  // loop on the calling thread. Returns when `execute` has returned and the
  // loop has finished the event it was running. Returns false when `execute`
  // failed with an exception (reported to syslog; the service then stops).
  bool Run(const std::function<void(ServiceHost&)>& execute);

  // For the control thread: handles control requests until a stop request.
  // Pause and continue change only the reported status; a stop reports
  // "STOPPING=1" and returns.
  void ProcessRequests();

 private:
  EventLoop& loop_;
  ControlRequests& requests_;
  Notifier notify_;
};

}  // namespace veltramonde
