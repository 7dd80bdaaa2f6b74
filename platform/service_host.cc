#include "platform/service_host.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "core/error.h"

namespace veltramonde {

ControlRequests::ControlRequests(bool watch_signals) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    throw Error(std::string("Cannot create the service's control channel: ") +
                std::strerror(errno));
  }
  if (!watch_signals) return;
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGTSTP, SIGCONT}) sigaddset(&mask, signal_number);
  pthread_sigmask(SIG_BLOCK, &mask, &old_mask_);
  signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (signal_fd_ < 0) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::close(wake_fd_);
    throw Error(std::string("Cannot receive the service's control signals: ") +
                std::strerror(error));
  }
}

ControlRequests::~ControlRequests() {
  if (signal_fd_ >= 0) {
    ::close(signal_fd_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  ::close(wake_fd_);
}

ControlRequest ControlRequests::Wait() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) {
        const ControlRequest request = posted_.front();
        posted_.pop_front();
        return request;
      }
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    const nfds_t count = signal_fd_ >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Waiting for service control requests failed: ") +
                  std::strerror(errno));
    }
    if (fds[0].revents != 0) {
      std::uint64_t counter = 0;
      if (::read(wake_fd_, &counter, sizeof counter) < 0 && errno != EAGAIN) {
        throw Error(std::string("Reading a service control request failed: ") +
                    std::strerror(errno));
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      switch (info.ssi_signo) {
        case SIGTSTP:
          return ControlRequest::kPause;
        case SIGCONT:
          return ControlRequest::kContinue;
        default:
          return ControlRequest::kStop;
      }
    }
  }
}

void ControlRequests::Post(ControlRequest request) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(request);
  }
  const std::uint64_t one = 1;
  // The counter only wakes Wait(); the request itself is already queued.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void SystemdNotify(const std::string& state) { sd_notify(0, state.c_str()); }

void ReportHostFailure(const std::string& text) {
  openlog("srvveltramonde", LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

ServiceHost::ServiceHost(EventLoop& loop, ControlRequests& requests, Notifier notify)
    : loop_(loop), requests_(requests), notify_(std::move(notify)) {}

bool ServiceHost::Run(const std::function<void(ServiceHost&)>& execute) {
  notify_("READY=1\nSTATUS=Running");
  bool ok = true;
  std::thread control([&] {
    try {
      execute(*this);
    } catch (const std::exception& error) {
      ok = false;
      ReportHostFailure(error.what());
    } catch (...) {
      ok = false;
      ReportHostFailure("The service's control thread failed with an unknown error.");
    }
    if (!ok) notify_("STOPPING=1");
    loop_.Quit();
  });
  loop_.Run();
  control.join();
  return ok;
}

void ServiceHost::ProcessRequests() {
  while (true) {
    switch (requests_.Wait()) {
      case ControlRequest::kPause:
        notify_("STATUS=Paused");
        break;
      case ControlRequest::kContinue:
        notify_("STATUS=Running");
        break;
      case ControlRequest::kStop:
        notify_("STOPPING=1");
        return;
    }
  }
}

}  // namespace veltramonde
