#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "core/service_identity.h"
#include "platform/journal.h"
#include "platform/windows/event_log.h"
#include "platform/windows/wide.h"

namespace veltramonde {

// Posted requests and, when watching, the console's control events (Ctrl-C,
// Ctrl-Break, the console closing, logoff, shutdown), each a stop. Windows
// has no counterpart of pause, continue or hang-up for a console program.
struct ControlRequests::Channel {
  std::mutex mutex;
  std::condition_variable posted_changed;
  std::deque<ControlRequest> posted;
  bool watching = false;
};

namespace {

// The channel the console handler posts to: one at a time watches.
std::atomic<ControlRequests*> console_watcher{nullptr};

BOOL WINAPI OnConsoleControl(DWORD) {
  ControlRequests* requests = console_watcher.load();
  if (requests == nullptr) return FALSE;  // the default: the process ends
  requests->Post(ControlRequest::kStop);
  return TRUE;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  char message[96];
  std::snprintf(message, sizeof message, "SrvVeltramonde ended by exception 0x%08lX",
                exception->ExceptionRecord->ExceptionCode);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  windows::WriteEvent(windows::EventType::kError, message);
  return EXCEPTION_CONTINUE_SEARCH;  // and Windows ends the process
}

}  // namespace

ControlRequests::ControlRequests(bool watch_signals, ControlRequest)
    : channel_(std::make_unique<Channel>()) {
  if (!watch_signals) return;
  channel_->watching = true;
  console_watcher.store(this);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

ControlRequests::~ControlRequests() {
  if (channel_->watching) {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    console_watcher.store(nullptr);
  }
}

ControlRequest ControlRequests::Wait() {
  std::unique_lock lock(channel_->mutex);
  channel_->posted_changed.wait(lock, [this] { return !channel_->posted.empty(); });
  const ControlRequest request = channel_->posted.front();
  channel_->posted.pop_front();
  return request;
}

void ControlRequests::Post(ControlRequest request) {
  {
    std::lock_guard lock(channel_->mutex);
    channel_->posted.push_back(request);
  }
  channel_->posted_changed.notify_one();
}

namespace {

// A user-defined control code ("sc control SrvVeltramonde 128"): a cycle
// now, as SIGHUP asks on Debian.
constexpr DWORD kControlCycleNow = 128;

// How long the service control manager is told to wait between two reports
// while the service starts or stops; a report comes every kPendingBeat.
constexpr DWORD kPendingWaitHint = 30000;
constexpr std::chrono::seconds kPendingBeat{5};

// The process's connection to the service control manager: the dispatcher
// runs on a thread of its own and calls ServiceMain on another, which
// registers the control handler, reports start pending, and then waits for
// the end of the process's service to report stopped. The main thread runs
// the program (the event loop) as it does on Debian. Never destroyed: its
// threads may outlive main's objects.
struct ServiceConnection {
  std::mutex mutex;
  std::condition_variable changed;
  bool service_main_called = false;
  bool dispatcher_returned = false;
  DWORD dispatcher_error = 0;
  DWORD handler_error = 0;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  bool ended = false;
  bool failed = false;
  std::thread dispatcher;

  // REQUIRES: mutex held. Reports `status` with the next check point.
  void ReportLocked() {
    if (handle == nullptr) return;
    const bool pending = status.dwCurrentState == SERVICE_START_PENDING ||
                         status.dwCurrentState == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? kPendingWaitHint : 0;
    SetServiceStatus(handle, &status);
  }
};

ServiceConnection& Connection() {
  static ServiceConnection* const connection = new ServiceConnection;
  return *connection;
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
  ServiceConnection& c = Connection();
  ControlRequests* requests = console_watcher.load();
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard lock(c.mutex);
      c.ReportLocked();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (requests != nullptr) requests->Post(ControlRequest::kStop);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      if (requests != nullptr) requests->Post(ControlRequest::kPause);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      if (requests != nullptr) requests->Post(ControlRequest::kContinue);
      return NO_ERROR;
    case kControlCycleNow:
      if (requests != nullptr) requests->Post(ControlRequest::kCycleNow);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  ServiceConnection& c = Connection();
  std::unique_lock lock(c.mutex);
  const std::wstring name = windows::Wide(kServiceName);
  c.handle = RegisterServiceCtrlHandlerExW(name.c_str(), OnServiceControl, nullptr);
  c.service_main_called = true;
  if (c.handle == nullptr) {
    c.handler_error = GetLastError();
    c.changed.notify_all();
    return;
  }
  c.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  c.status.dwCurrentState = SERVICE_START_PENDING;
  c.ReportLocked();
  c.changed.notify_all();
  // Until the program has ended its service: a pending state is reported
  // again with each beat, so that a stop that waits for a running cycle to
  // finish is not taken for a hung service.
  while (!c.ended) {
    if (!c.changed.wait_for(lock, kPendingBeat, [&c] { return c.ended; })) {
      if (c.status.dwCurrentState == SERVICE_START_PENDING ||
          c.status.dwCurrentState == SERVICE_STOP_PENDING) {
        c.ReportLocked();
      }
    }
  }
  c.status.dwCurrentState = SERVICE_STOPPED;
  c.status.dwControlsAccepted = 0;
  c.status.dwWin32ExitCode = c.failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  c.status.dwServiceSpecificExitCode = c.failed ? 1 : 0;
  // The last report: the process may end at once.
  c.ReportLocked();
}

}  // namespace

std::optional<NotStartedAsService> ConnectToServiceManager() {
  ServiceConnection& c = Connection();
  c.dispatcher = std::thread([&c] {
    static std::wstring name = windows::Wide(kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcherW(table);
    const DWORD error = ok ? NO_ERROR : GetLastError();
    std::lock_guard lock(c.mutex);
    c.dispatcher_returned = true;
    c.dispatcher_error = error;
    c.changed.notify_all();
  });
  std::unique_lock lock(c.mutex);
  c.changed.wait(lock, [&c] { return c.service_main_called || c.dispatcher_returned; });
  const std::string name(kServiceName);
  if (c.service_main_called && c.handle != nullptr) return std::nullopt;
  const DWORD error = c.service_main_called ? c.handler_error : c.dispatcher_error;
  lock.unlock();
  c.dispatcher.join();
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    return NotStartedAsService{
        name + " was started by hand, not by the service control manager; it did not run.",
        "not started by the service control manager; install it with -INSTALL and start it "
        "with \"sc start " +
            name + "\", or use -run / -once (see -help)."};
  }
  const std::string reason = windows::SystemErrorText(error);
  return NotStartedAsService{
      name + " could not connect to the service control manager (" + reason + "); it did not run.",
      "could not connect to the service control manager: " + reason + "."};
}

namespace {

// The service control manager: the state as the service's status. It shows
// no status line and runs no watchdog.
class ServiceControlManager final : public ServiceManager {
 public:
  void ReportState(ServiceState state, const std::string&) override {
    ServiceConnection& c = Connection();
    std::lock_guard lock(c.mutex);
    if (c.handle == nullptr || c.ended) return;
    const DWORD next = state == ServiceState::kRunning  ? SERVICE_RUNNING
                       : state == ServiceState::kPaused ? SERVICE_PAUSED
                                                        : SERVICE_STOP_PENDING;
    // A stop pending is final: the service reports stopped next.
    if (next == c.status.dwCurrentState || c.status.dwCurrentState == SERVICE_STOP_PENDING) {
      return;
    }
    c.status.dwCurrentState = next;
    c.status.dwControlsAccepted =
        next == SERVICE_STOP_PENDING
            ? 0
            : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    c.ReportLocked();
  }
  void ReportStatusLine(const std::string&) override {}
  void ReportAlive() override {}
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static ServiceControlManager manager;
  return manager;
}

void ReportServiceEnded(bool failed) {
  ServiceConnection& c = Connection();
  {
    std::lock_guard lock(c.mutex);
    if (c.handle == nullptr) return;
    c.ended = true;
    c.failed = failed;
  }
  c.changed.notify_all();
  // The dispatcher returns once the service has reported stopped.
  if (c.dispatcher.joinable()) c.dispatcher.join();
}

void ReportHostFailure(const std::string& text) {
  windows::WriteEvent(windows::EventType::kError, text);
}

void ReportHostNotice(const std::string& text) {
  windows::WriteEvent(windows::EventType::kInformation, text);
}

void InstallFatalSignalReport() { SetUnhandledExceptionFilter(OnUnhandledException); }

}  // namespace veltramonde
