// The program's entry: the service when systemd starts it, or one of the
// operator's switches (see UsageText()).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/version.h"
#include "platform/event_loop.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "platform/service_user.h"
#include "service/service_object.h"
#include "service/command_line.h"
#include "service/cycle_outcome.h"
#include "service/operator_commands.h"
#include "service/service_identity.h"
#include "service/service_install.h"

namespace veltramonde {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The schedule of -run. For tests only (the fault-injection soak), the
// environment variable SRVVELTRAMONDE_TEST_SCHEDULE="<first ms>,<cycle ms>"
// shortens it; anything else in it is refused. The service under systemd
// always keeps the real schedule.
ScheduleIntervals TerminalSchedule() {
  ScheduleIntervals intervals;
  const char* text = std::getenv("SRVVELTRAMONDE_TEST_SCHEDULE");
  if (text == nullptr || *text == '\0') return intervals;
  unsigned long first = 0, cycle = 0;
  char tail = 0;
  if (std::sscanf(text, "%lu,%lu%c", &first, &cycle, &tail) != 2 || first == 0 || cycle == 0 ||
      first > intervals.first || cycle > intervals.cycle) {
    throw Error(
        "SRVVELTRAMONDE_TEST_SCHEDULE must be \"<first ms>,<cycle ms>\", each at most "
        "the real interval.");
  }
  intervals.first = static_cast<std::uint32_t>(first);
  intervals.cycle = static_cast<std::uint32_t>(cycle);
  std::cerr << kServiceName << ": test schedule, first cycle after " << first << " ms, then every "
            << cycle << " ms." << std::endl;
  return intervals;
}

// Root's cycles by hand (-once, -run) run as the service's user, so that
// every file they make beside the executable stays the service's (see
// platform/service_user.h); said on stderr.
void RunCyclesAsTheServiceUser() {
  const std::filesystem::path folder = Platform::Default().ExecutableDirectory();
  if (const std::optional<std::string> user = SwitchToFolderUser(folder)) {
    std::cerr << "srvveltramonde: started as root; the cycle runs as the service's user \""
              << *user << "\" (the group of " << folder.string()
              << "), so that the files it makes there stay the service's." << std::endl;
  }
}

// Runs the service: under systemd, or in the terminal (`interactive`), where
// the reported status is shown on stderr instead.
int RunService(bool interactive) {
  if (interactive) RunCyclesAsTheServiceUser();
  // Signals are blocked before any thread exists, so that only the control
  // thread's signalfd receives them.
  // In a terminal, a hangup (the session ended) stops the service; under
  // systemd, SIGHUP asks for a cycle now.
  ControlRequests requests(true, interactive ? ControlRequest::kStop : ControlRequest::kCycleNow);
  InstallFatalSignalReport();
  EventLoop loop;
  TSrvVeltramonde SrvVeltramonde(Platform::Default(), loop,
                                 interactive ? TerminalSchedule() : ScheduleIntervals{});
  ServiceHost::Notifier notify = SystemdNotify;
  SrvVeltramonde.SetStatusNotifier([&notify](const std::string& status) { notify(status); });
  if (interactive) {
    std::cerr << kServiceName << " runs in this terminal; Ctrl-C stops it." << std::endl;
    notify = [](const std::string& state) {
      if (state.rfind("STATUS=", 0) == 0) {
        std::cerr << kServiceName << ": " << state.substr(7) << std::endl;
      } else if (state.find("STATUS=Running") != std::string::npos) {
        std::cerr << kServiceName << ": Running" << std::endl;
      }
      if (state.find("STOPPING=1") != std::string::npos) {
        std::cerr << kServiceName << ": Stopping" << std::endl;
      }
    };
  }
  ServiceHost host(loop, requests, notify);
  const bool ok = host.Run([&](ServiceHost& h) { SrvVeltramonde.ServiceExecute(h); });
  return ok ? EXIT_SUCCESS : kExitFailure;
}

// How long "-once" waits for a cycle of another process to end.
constexpr std::chrono::seconds kOnceLockWait{10};

// One export cycle now, through Timer1's handler and the exception hook.
// Exit code: that of the cycle's outcome (OnceExitCode).
int RunOnce() {
  RunCyclesAsTheServiceUser();
  EventLoop loop;
  TSrvVeltramonde SrvVeltramonde(Platform::Default(), loop);
  SrvVeltramonde.SetLockWait(kOnceLockWait);
  SrvVeltramonde.SetLogFailureHandler([](std::string_view msg, const std::string& error) {
    std::cerr << "srvveltramonde: could not write to the log file (" << error
              << "); the entry was: " << msg << std::endl;
  });
  loop.Post([&] { SrvVeltramonde.Timer1Timer(); });
  loop.ProcessMessages();
  const CycleReport& report = SrvVeltramonde.LastCycle();
  if (report.outcome == CycleOutcome::kLockHeld) {
    std::cerr << "srvveltramonde: another export cycle is running (it holds "
              << SrvVeltramonde.LockFile().string() << "); waited " << kOnceLockWait.count()
              << " s, this one did not run. Try again later." << std::endl;
  } else {
    std::cout << "Export cycle: " << OutcomeName(report.outcome)
              << (report.outcome == CycleOutcome::kFailed
                      ? " at " + report.step + ": " + report.reason
                      : std::string())
              << std::endl;
  }
  return OnceExitCode(report.outcome);
}

// Tells what the next cycle would do; exit code as RunCheckCommand says.
int RunCheck() { return RunCheckCommand(Platform::Default(), std::cout); }

// The document of a chosen period, written to a file.
int RunExport(const std::vector<std::string>& values) {
  CalendarDay first, last;
  for (const auto& [text, day] : {std::pair{values[0], &first}, std::pair{values[1], &last}}) {
    if (!ParseIsoDate(text, *day)) {
      std::cerr << "srvveltramonde: \"" << text << "\" is not a day written as YYYY-MM-DD."
                << std::endl;
      return kExitUsage;
    }
  }
  RunExportCommand(Platform::Default(), first, last, values[2]);
  std::cout << "Movement document of " << values[0] << " to " << values[1] << " written to "
            << values[2] << std::endl;
  return EXIT_SUCCESS;
}

int RunProgram(const CommandLine& command_line) {
  switch (command_line.mode) {
    case ProgramMode::kHelp:
      std::cout << UsageText();
      return EXIT_SUCCESS;
    case ProgramMode::kVersion:
      std::cout << "srvveltramonde " << SRVVELTRAMONDE_VERSION << std::endl;
      return EXIT_SUCCESS;
    case ProgramMode::kInstall: {
      const std::string report =
          InstallService(Platform::Default().ExecutablePath(), DefaultUnitLocation());
      if (!command_line.silent) std::cout << report << std::flush;
      return EXIT_SUCCESS;
    }
    case ProgramMode::kUninstall: {
      const std::string report = UninstallService(DefaultUnitLocation());
      if (!command_line.silent) std::cout << report << std::flush;
      return EXIT_SUCCESS;
    }
    case ProgramMode::kRun:
      return RunService(true);
    case ProgramMode::kOnce:
      return RunOnce();
    case ProgramMode::kCheck:
      return RunCheck();
    case ProgramMode::kExport:
      return RunExport(command_line.values);
    case ProgramMode::kService:
      break;
  }
  const char* notify_socket = std::getenv("NOTIFY_SOCKET");
  if (notify_socket == nullptr || *notify_socket == '\0') {
    ReportHostFailure(std::string(kServiceName) + " was started without systemd; it did not run.");
    std::cerr << "srvveltramonde: not started by systemd (NOTIFY_SOCKET is not set); "
                 "run it with systemd, or use -run / -once (see -help)."
              << std::endl;
    return kExitFailure;
  }
  try {
    return RunService(false);
  } catch (const std::exception& error) {
    ReportHostFailure(error.what());
    throw;
  }
}

}  // namespace
}  // namespace veltramonde

int main(int argc, char** argv) {
  using namespace veltramonde;
  CommandLine command_line;
  try {
    command_line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Error& error) {
    std::cerr << "srvveltramonde: " << error.what() << " See -help." << std::endl;
    return kExitUsage;
  }
  try {
    return RunProgram(command_line);
  } catch (const std::exception& error) {
    std::cerr << "srvveltramonde: " << error.what() << std::endl;
    return kExitFailure;
  }
}
