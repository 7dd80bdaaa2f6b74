// The service host: what stands, on Linux, in place of the Windows service
// framework.
//
// systemd starts the service (a unit of Type=notify) and is told its state
// through the sd_notify protocol: "READY=1" with "STATUS=Running" once it
// runs, "STATUS=Paused" / "STATUS=Running" on pause and continue, and
// "STOPPING=1" at a stop request. Control requests arrive as signals:
// SIGTERM and SIGINT stop, SIGTSTP pauses, SIGCONT continues, and SIGHUP
// asks for one export cycle now (none when a cycle is running; the schedule
// then counts its hour from the end of that cycle). They are read through a
// signalfd on the control thread; no work runs in a signal handler. Under a
// unit with WatchdogSec=, the event loop sends "WATCHDOG=1" while it is free
// (see heartbeat.h).
// The host's own failures go to syslog (ident "srvveltramonde", LOG_ERR),
// never to the service's log file; so does the end of the process by any
// other signal that would end it (see InstallFatalSignalReport).
//
// Threads: the main thread runs the EventLoop; a control thread runs the
// service's execute handler, which calls ProcessRequests() to wait for the
// control requests. When the handler returns, the loop is asked to quit and
// ends after the event it is running; Run() then returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/heartbeat.h"

namespace veltramonde {

enum class ControlRequest { kStop, kPause, kContinue, kCycleNow };

// Where the control thread's requests come from: signals, when asked to
// watch them, and requests posted from within the process.
class ControlRequests {
 public:
  // With `watch_signals`, blocks SIGTERM, SIGINT, SIGTSTP, SIGCONT and
  // SIGHUP in the calling thread (threads it creates later inherit that) and
  // receives them through a signalfd. SIGHUP becomes `on_hangup`: a cycle
  // now for the service, a stop in a terminal (which ends with its session).
  // REQUIRES: then called on the main thread before any other thread
  // starts. Throws Error when the signalfd cannot be opened.
  explicit ControlRequests(bool watch_signals,
                           ControlRequest on_hangup = ControlRequest::kCycleNow);
  ~ControlRequests();  // gives the calling thread its old signal mask back
  ControlRequests(const ControlRequests&) = delete;
  ControlRequests& operator=(const ControlRequests&) = delete;

  // Blocks until the next request; posted requests come first, in order.
  ControlRequest Wait();

  // Thread-safe. Queues `request` for Wait().
  void Post(ControlRequest request);

 private:
  // The platform's channel: a signalfd and an eventfd on Linux, console
  // control events on Windows.
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

// What is said when the program, started without arguments, was not started
// by the service manager and so does not run as the service.
struct NotStartedAsService {
  std::string host_failure;  // the one entry for the system's log
  std::string for_operator;  // for standard error, with what to do instead
};

// Connects the process to the service manager that started it as the
// service. None when it did: on Debian, systemd named its notification
// socket; on Windows, the service control manager has started the service
// (reported as start pending) and delivers its control requests to the
// ControlRequests that watch signals. Otherwise what to say; the process
// then must not run as the service. Call once, on the main thread.
std::optional<NotStartedAsService> ConnectToServiceManager();

// Sends `state` to the service manager, in sd_notify's words: "READY=1"
// (running), "STATUS=<line>" (running, or "STATUS=Paused"), "STOPPING=1"
// (stop pending), "WATCHDOG=1". On Debian to systemd, unchanged; on Windows
// as the state the service reports to the service control manager. Does
// nothing when the process is not connected to one.
void NotifyServiceManager(const std::string& state);

// Tells the service manager that the service has ended, having failed or
// not: on Windows the service reports stopped (the last thing the process
// does); on Debian nothing (systemd sees the process end).
void ReportServiceEnded(bool failed);

// Writes one error entry with `text` to syslog, as "srvveltramonde".
void ReportHostFailure(const std::string& text);

// Writes one notice with `text` to syslog, as "srvveltramonde".
void ReportHostNotice(const std::string& text);

// From now on, a signal that would end the process and that the control
// requests do not handle (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGALRM, ...) first leaves one syslog error entry and a
// line on standard error ("SrvVeltramonde ended by signal 11 (SIGSEGV)");
// the process then ends by that signal as it would have. When standard
// error is a stream into the journal (systemd's JOURNAL_STREAM names it)
// and syslog can be reached, the line on standard error is left out: the
// journal gets one entry per crash, not two. REQUIRES: called on the main
// thread before other threads start. Safe to call again.
void InstallFatalSignalReport();

class ServiceHost {
 public:
  using Notifier = std::function<void(const std::string&)>;

  // `notify` receives every state report (NotifyServiceManager for the real host).
  // With a non-zero `heartbeat`, Run() sends "WATCHDOG=1" through `notify`
  // from the event loop every `heartbeat` while the loop is free.
  ServiceHost(EventLoop& loop, ControlRequests& requests, Notifier notify = NotifyServiceManager,
              std::chrono::milliseconds heartbeat = HeartbeatInterval());
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Reports running, runs `execute` on a new control thread and the event
  // loop on the calling thread. Returns when `execute` has returned and the
  // loop has finished the event it was running. Returns false when `execute`
  // failed with an exception (reported to syslog; the service then stops).
  bool Run(const std::function<void(ServiceHost&)>& execute);

  // What a request for a cycle now does: starts one, or returns false when
  // one is running (and nothing starts).
  using CycleRequest = std::function<bool()>;

  // Gives the status line reported with "READY=1" at start and with every
  // continue ("Running" when none is given). Called on the main thread
  // and on the control thread.
  void SetStatusLine(std::function<std::string()> status_line) {
    status_line_ = std::move(status_line);
  }

  // For the control thread: handles control requests until a stop request.
  // Pause and continue change only the reported status; a request for a
  // cycle now (SIGHUP) calls `cycle_now`, and the outcome goes to syslog as
  // a notice; a stop reports "STOPPING=1" and returns.
  void ProcessRequests(const CycleRequest& cycle_now = {});

 private:
  EventLoop& loop_;
  ControlRequests& requests_;
  Notifier notify_;
  std::chrono::milliseconds heartbeat_;
  std::function<std::string()> status_line_;

  std::string StatusLine() const;
};

}  // namespace veltramonde
