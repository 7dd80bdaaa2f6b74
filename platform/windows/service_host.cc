#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/journal.h"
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

// Writes one entry of `type` with `text` to the Windows event log, as
// "SrvVeltramonde". Never throws.
void ReportEvent(WORD type, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"SrvVeltramonde");
  if (source == nullptr) return;
  const std::wstring wide = windows::Wide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  char message[96];
  std::snprintf(message, sizeof message, "SrvVeltramonde ended by exception 0x%08lX",
                exception->ExceptionRecord->ExceptionCode);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  ReportEvent(EVENTLOG_ERROR_TYPE, message);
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

// No service manager listens to a console program: reports go nowhere.
void SystemdNotify(const std::string&) {}

void ReportHostFailure(const std::string& text) { ReportEvent(EVENTLOG_ERROR_TYPE, text); }

void ReportHostNotice(const std::string& text) { ReportEvent(EVENTLOG_INFORMATION_TYPE, text); }

void InstallFatalSignalReport() { SetUnhandledExceptionFilter(OnUnhandledException); }

}  // namespace veltramonde
