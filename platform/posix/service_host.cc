#include "platform/service_host.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "core/error.h"
#include "core/service_identity.h"
#include "core/test_hooks.h"
#include "platform/journal.h"

namespace veltramonde {

struct ControlRequests::Channel {
  explicit Channel(ControlRequest hangup) : on_hangup(hangup) {}
  const ControlRequest on_hangup;
  int signal_fd = -1;
  int wake_fd = -1;
  sigset_t old_mask{};
  std::mutex mutex;
  std::deque<ControlRequest> posted;
};

ControlRequests::ControlRequests(bool watch_signals, ControlRequest on_hangup)
    : channel_(std::make_unique<Channel>(on_hangup)) {
  Channel& c = *channel_;
  c.wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (c.wake_fd < 0) {
    throw Error(std::string("Cannot create the service's control channel: ") +
                std::strerror(errno));
  }
  if (!watch_signals) return;
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGTSTP, SIGCONT, SIGHUP}) {
    sigaddset(&mask, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &mask, &c.old_mask);
  c.signal_fd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (c.signal_fd < 0) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &c.old_mask, nullptr);
    ::close(c.wake_fd);
    throw Error(std::string("Cannot receive the service's control signals: ") +
                std::strerror(error));
  }
}

ControlRequests::~ControlRequests() {
  Channel& c = *channel_;
  if (c.signal_fd >= 0) {
    ::close(c.signal_fd);
    pthread_sigmask(SIG_SETMASK, &c.old_mask, nullptr);
  }
  ::close(c.wake_fd);
}

ControlRequest ControlRequests::Wait() {
  Channel& c = *channel_;
  while (true) {
    {
      std::lock_guard lock(c.mutex);
      if (!c.posted.empty()) {
        const ControlRequest request = c.posted.front();
        c.posted.pop_front();
        return request;
      }
    }
    pollfd fds[2] = {{c.wake_fd, POLLIN, 0}, {c.signal_fd, POLLIN, 0}};
    const nfds_t count = c.signal_fd >= 0 ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Waiting for service control requests failed: ") +
                  std::strerror(errno));
    }
    if (fds[0].revents != 0) {
      std::uint64_t counter = 0;
      if (::read(c.wake_fd, &counter, sizeof counter) < 0 && errno != EAGAIN) {
        throw Error(std::string("Reading a service control request failed: ") +
                    std::strerror(errno));
      }
    }
    if (count == 2 && fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(c.signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      switch (info.ssi_signo) {
        case SIGTSTP:
          return ControlRequest::kPause;
        case SIGCONT:
          return ControlRequest::kContinue;
        case SIGHUP:
          return c.on_hangup;
        default:
          return ControlRequest::kStop;
      }
    }
  }
}

void ControlRequests::Post(ControlRequest request) {
  Channel& c = *channel_;
  {
    std::lock_guard lock(c.mutex);
    c.posted.push_back(request);
  }
  const std::uint64_t one = 1;
  // The counter only wakes Wait(); the request itself is already queued.
  [[maybe_unused]] const ssize_t written = ::write(c.wake_fd, &one, sizeof one);
}

// systemd names its notification socket to a service of Type=notify.
std::optional<NotStartedAsService> ConnectToServiceManager() {
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket != nullptr && *notify_socket != '\0') return std::nullopt;
  return NotStartedAsService{
      std::string(kServiceName) + " was started without systemd; it did not run.",
      "not started by systemd (NOTIFY_SOCKET is not set); run it with systemd, or use -run / "
      "-once (see -help)."};
}

namespace {

// systemd, told through sd_notify. Its status line is what `systemctl
// status` shows.
class Systemd final : public ServiceManager {
 public:
  void ReportState(ServiceState state, const std::string& status_line) override {
    switch (state) {
      case ServiceState::kRunning:
        Notify("READY=1\nSTATUS=" + status_line);
        break;
      case ServiceState::kPaused:
        Notify("STATUS=" + status_line);
        break;
      case ServiceState::kStopping:
        Notify("STOPPING=1");
        break;
    }
  }
  void ReportStatusLine(const std::string& status_line) override {
    Notify("STATUS=" + status_line);
  }
  void ReportAlive() override { Notify("WATCHDOG=1"); }

 private:
  static void Notify(const std::string& message) { sd_notify(0, message.c_str()); }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static Systemd systemd;
  return systemd;
}

void ReportServiceEnded(bool) {}

void ReportHostFailure(const std::string& text) {
  openlog(kSyslogIdentifier.data(), LOG_PID, LOG_DAEMON);  // a literal: ends in NUL
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

void ReportHostNotice(const std::string& text) {
  openlog(kSyslogIdentifier.data(), LOG_PID, LOG_DAEMON);  // a literal: ends in NUL
  syslog(LOG_NOTICE, "%s", text.c_str());
  closelog();
}

namespace {

// What the fatal-signal handler writes, prepared beforehand: in a signal
// handler only async-signal-safe calls may run (no syslog(), no malloc).
int fatal_report_socket = -1;              // datagram socket connected to /dev/log
char fatal_report_syslog_prefix[64] = "";  // "<27>srvveltramonde[PID]: "
bool fatal_report_to_stderr = true;        // false: the syslog entry is enough

// Whether standard error is a stream into the journal: systemd then names it
// in JOURNAL_STREAM ("<device>:<inode>"), and a line written there is a
// journal entry of its own.
bool StandardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  return ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// The signals that end a process by default and that the control requests
// leave alone (SIGKILL and SIGSTOP cannot be caught).
struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGABRT, "SIGABRT"},     {SIGALRM, "SIGALRM"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},       {SIGPIPE, "SIGPIPE"},     {SIGPROF, "SIGPROF"}, {SIGPWR, "SIGPWR"},
    {SIGQUIT, "SIGQUIT"},     {SIGSEGV, "SIGSEGV"},     {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},     {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGVTALRM, "SIGVTALRM"},
};

const char* SignalName(int signal_number) {
  for (const FatalSignal& fatal : kFatalSignals) {
    if (fatal.number == signal_number) return fatal.name;
  }
  return "signal";
}

// Appends `text` to `buffer` (of `size` bytes) at `length`; async-signal-safe.
void Append(char* buffer, std::size_t size, std::size_t& length, const char* text) {
  while (*text != '\0' && length + 1 < size) buffer[length++] = *text++;
  buffer[length] = '\0';
}

void AppendNumber(char* buffer, std::size_t size, std::size_t& length, long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < 23);
  char text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  Append(buffer, size, length, text);
}

void ReportFatalSignal(int signal_number) {
  const int saved_errno = errno;
  char message[160];
  std::size_t length = 0;
  Append(message, sizeof message, length, "SrvVeltramonde ended by signal ");
  AppendNumber(message, sizeof message, length, signal_number);
  Append(message, sizeof message, length, " (");
  Append(message, sizeof message, length, SignalName(signal_number));
  Append(message, sizeof message, length, ")");
  if (fatal_report_socket >= 0) {
    char entry[256];
    std::size_t entry_length = 0;
    Append(entry, sizeof entry, entry_length, fatal_report_syslog_prefix);
    Append(entry, sizeof entry, entry_length, message);
    [[maybe_unused]] const ssize_t sent = ::send(fatal_report_socket, entry, entry_length, 0);
  }
  if (fatal_report_to_stderr) {
    Append(message, sizeof message, length, "\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, length);
  }
  errno = saved_errno;
  // The handler was reset to the default action on entry: end as the
  // signal would have ended the process.
  ::raise(signal_number);
}

}  // namespace

void InstallFatalSignalReport() {
  if (fatal_report_socket < 0) {
    fatal_report_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path =
        test_hooks::Value(test_hooks::kSyslogSocket).value_or("/dev/log");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fatal_report_socket >= 0 &&
        ::connect(fatal_report_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0) {
      ::close(fatal_report_socket);
      fatal_report_socket = -1;
    }
  }
  std::size_t length = 0;
  fatal_report_syslog_prefix[0] = '\0';
  // Facility daemon (3), severity error (3): 3 * 8 + 3.
  Append(fatal_report_syslog_prefix, sizeof fatal_report_syslog_prefix, length, "<27>");
  Append(fatal_report_syslog_prefix, sizeof fatal_report_syslog_prefix, length,
         kSyslogIdentifier.data());
  Append(fatal_report_syslog_prefix, sizeof fatal_report_syslog_prefix, length, "[");
  AppendNumber(fatal_report_syslog_prefix, sizeof fatal_report_syslog_prefix, length, ::getpid());
  Append(fatal_report_syslog_prefix, sizeof fatal_report_syslog_prefix, length, "]: ");

  // Under systemd, standard error is the journal too: the syslog entry
  // (priority err) is then the one report, not two entries of one crash.
  fatal_report_to_stderr = !(fatal_report_socket >= 0 && StandardErrorIsTheJournal());

  // A stack of its own, so that a stack overflow can still be reported.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = ReportFatalSignal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) ::sigaction(fatal.number, &action, nullptr);
}

}  // namespace veltramonde
