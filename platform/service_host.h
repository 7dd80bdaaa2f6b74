// The service host: runs the service under the system's service manager.
//
// The host reports the service's state (ServiceManager below), takes the
// manager's control requests (stop, pause, continue, a cycle now) on a
// control thread, and reports its own failures to the system's log. Each
// system maps these typed calls onto its own facilities:
//
// |                    | Debian (systemd)                 | Windows (service control manager)  |
// |--------------------|----------------------------------|------------------------------------|
// | started as service | Type=notify, NOTIFY_SOCKET named | StartServiceCtrlDispatcher         |
// | state              | sd_notify READY=1 / STOPPING=1   | SERVICE_RUNNING / _PAUSED /        |
// |                    |                                  | _STOP_PENDING, then _STOPPED       |
// | status line        | sd_notify STATUS= (systemctl)    | not shown                          |
// | alive (watchdog)   | sd_notify WATCHDOG=1             | none                               |
// | stop               | SIGTERM, SIGINT                  | SERVICE_CONTROL_STOP / _SHUTDOWN,  |
// |                    |                                  | console Ctrl-C                     |
// | pause / continue   | SIGTSTP / SIGCONT                | SERVICE_CONTROL_PAUSE / _CONTINUE  |
// | a cycle now        | SIGHUP                           | user control code 128              |
// | host's own failures| syslog, ident "srvveltramonde"   | the Application event log          |
//
// No work runs in a signal handler or in the manager's control handler: they
// only queue the request for the control thread.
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
#include <mutex>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/heartbeat.h"

namespace veltramonde {

enum class ControlRequest { kStop, kPause, kContinue, kCycleNow };

// Where the control thread's requests come from: the system, when asked to
// watch it, and requests posted from within the process.
class ControlRequests {
 public:
  // With `watch_system`, also receives the system's control requests (see
  // the table above) on this channel; on Debian, the signals are blocked in
  // the calling thread (threads it creates later inherit that). A hang-up
  // (SIGHUP; Windows has none) becomes `on_hangup`: a cycle now for the
  // service, a stop in a terminal (which ends with its session).
  // REQUIRES: then called on the main thread before any other thread
  // starts. Throws Error when the system's channel cannot be opened.
  explicit ControlRequests(bool watch_system,
                           ControlRequest on_hangup = ControlRequest::kCycleNow);
  ~ControlRequests();  // gives the calling thread its old signal mask back
  ControlRequests(const ControlRequests&) = delete;
  ControlRequests& operator=(const ControlRequests&) = delete;

  // Blocks until the next request; posted requests come first, in order.
  ControlRequest Wait();

  // Thread-safe. Queues `request` for Wait().
  void Post(ControlRequest request);

 private:
  // The system's channel (each twin's own).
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
// ControlRequests that watch the system. Otherwise what to say; the process
// then must not run as the service. Call once, on the main thread.
std::optional<NotStartedAsService> ConnectToServiceManager();

// The states the service reports to its service manager.
enum class ServiceState {
  kRunning,   // runs its schedule
  kPaused,    // runs no cycle until continued
  kStopping,  // a stop was asked; the process ends after the running event
};

// What the service host tells the service manager. The process's own is
// SystemServiceManager(); tests record the reports, and a service run in a
// terminal shows them there. Implementations are thread-safe.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // The service is now in `state`; `status_line` says how it is going (for
  // kRunning: the last cycle and the next one).
  virtual void ReportState(ServiceState state, const std::string& status_line) = 0;

  // The status line changed; the state did not.
  virtual void ReportStatusLine(const std::string& status_line) = 0;

  // The service is alive: its event loop is free (a watchdog's heartbeat).
  virtual void ReportAlive() = 0;
};

// The service manager that started this process (see the table above).
// Does nothing when the process is not connected to one.
ServiceManager& SystemServiceManager();

// Tells the service manager that the service has ended, having failed or
// not: on Windows the service reports stopped (the last thing the process
// does); on Debian nothing (systemd sees the process end).
void ReportServiceEnded(bool failed);

// Writes one error entry with `text` to the system's log (see the table).
void ReportHostFailure(const std::string& text);

// Writes one notice with `text` to the system's log.
void ReportHostNotice(const std::string& text);

// From now on, a fault that would end the process and that the control
// requests do not handle (on Debian a signal such as SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM; on Windows an
// unhandled exception) first leaves one entry in the system's log and a line
// on standard error ("SrvVeltramonde ended by signal 11 (SIGSEGV)",
// "SrvVeltramonde ended by exception 0xC0000005"); the process then ends as
// it would have. On Debian, when standard error is a stream into the journal
// (systemd's JOURNAL_STREAM names it) and syslog can be reached, the line on
// standard error is left out: the journal gets one entry per crash, not two.
// REQUIRES: called on the main thread before other threads start. Safe to
// call again.
void InstallFatalSignalReport();

class ServiceHost {
 public:
  // Reports to `manager`. With a non-zero `heartbeat`, Run() reports the
  // service alive from the event loop every `heartbeat` while the loop is
  // free, and never after it reported the service stopping.
  ServiceHost(EventLoop& loop, ControlRequests& requests,
              ServiceManager& manager = SystemServiceManager(),
              std::chrono::milliseconds heartbeat = HeartbeatInterval());
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Reports running, runs `execute` on a new control thread and the event
  // loop on the calling thread. Returns when `execute` has returned and the
  // loop has finished the event it was running. Returns false when `execute`
  // failed with an exception (reported to the system's log; the service then
  // stops).
  bool Run(const std::function<void(ServiceHost&)>& execute);

  // What a request for a cycle now does: starts one, or returns false when
  // one is running (and nothing starts).
  using CycleRequest = std::function<bool()>;

  // Gives the status line reported with the running state at start and with
  // every continue ("Running" when none is given). Called on the main thread
  // and on the control thread.
  void SetStatusLine(std::function<std::string()> status_line) {
    status_line_ = std::move(status_line);
  }

  // For the control thread: handles control requests until a stop request.
  // Pause and continue change only the reported state; a request for a
  // cycle now calls `cycle_now`, and the outcome goes to the system's log as
  // a notice; a stop reports stopping and returns.
  void ProcessRequests(const CycleRequest& cycle_now = {});

 private:
  EventLoop& loop_;
  ControlRequests& requests_;
  ServiceManager& manager_;
  std::chrono::milliseconds heartbeat_;
  std::function<std::string()> status_line_;
  // Orders the reports of both threads, so that no heartbeat follows the
  // report of stopping.
  std::mutex report_mutex_;
  bool stopping_ = false;

  std::string StatusLine() const;
  void Report(ServiceState state);
  void ReportAliveUnlessStopping();
};

}  // namespace veltramonde
