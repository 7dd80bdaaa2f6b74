// The program's entry: the service when systemd starts it, or one of the
// operator's switches (see UsageText()).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/service_identity.h"
#include "core/test_hooks.h"
#include "core/version.h"
#include "database/value_conversion.h"
#include "platform/event_loop.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "platform/service_host.h"
#include "platform/service_registration.h"
#include "platform/service_user.h"
#include "service/command_line.h"
#include "service/cycle_outcome.h"
#include "service/exit_status.h"
#include "service/operator_commands.h"
#include "service/progress_line.h"
#include "service/service_object.h"

namespace veltramonde {
namespace {

// The schedule of -run. For tests only (the fault-injection soak), the hook
// SRVVELTRAMONDE_TEST_SCHEDULE="<first ms>,<cycle ms>" (core/test_hooks.h)
// shortens it; anything else in it is refused. The service under its
// service manager always keeps the real schedule.
ScheduleIntervals TerminalSchedule() {
  ScheduleIntervals intervals;
  const std::optional<std::string> hook = test_hooks::Value(test_hooks::kSchedule);
  if (!hook) return intervals;
  const char* text = hook->c_str();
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

// The account the package makes for the service, named in advice only.
constexpr char kPackageAccount[] = "veltramonde";

// Root's cycles by hand (-once, -run, -resend) run as the service's user, so
// that every file they make beside the executable stays the service's (see
// platform/service_user.h); said on stderr. Where the folder does not tell
// who that user is, nothing runs and nothing is made: says why, naming the
// folder's owner and group, and what to run instead (`command`: the switch
// as the operator gave it); returns false.
bool RunCyclesAsTheServiceUser(const std::string& command) {
  const std::filesystem::path folder = Platform::Default().ExecutableDirectory();
  try {
    if (const std::optional<std::string> user = SwitchToFolderUser(folder)) {
      std::cerr << "srvveltramonde: started as root; the cycle runs as the service's user \""
                << *user << "\" (the group of " << folder.string()
                << "), so that the files it makes there stay the service's." << std::endl;
    }
    return true;
  } catch (const ServiceUserUnknown& unknown) {
    const std::string program = Platform::Default().ExecutablePath().string();
    std::cerr << "srvveltramonde: refused to run as root: " << unknown.what()
              << ". Run as root, the cycle would leave a lock and a status file there that the "
                 "service's user could not open or replace. Run it as the user the service runs "
                 "as instead (the package's is \""
              << kPackageAccount << "\"): runuser -u " << kPackageAccount << " -- " << program
              << " " << command
              << "; or give the folder to that user's group, as the package makes it: chown root:"
              << kPackageAccount << " " << folder.string() << " && chmod 1770 " << folder.string()
              << ", and run it as root again." << std::endl;
    return false;
  }
}

// The service manager of a service run in a terminal (-run): its status
// lines on stderr.
class TerminalServiceManager final : public ServiceManager {
 public:
  void ReportState(ServiceState state, const std::string& status_line) override {
    ReportStatusLine(state == ServiceState::kStopping ? "Stopping" : status_line);
  }
  void ReportStatusLine(const std::string& status_line) override {
    std::lock_guard lock(mutex_);
    std::cerr << kServiceName << ": " << status_line << std::endl;
  }
  void ReportAlive() override {}

 private:
  std::mutex mutex_;
};

// Runs the service: under the service manager, or in the terminal
// (`interactive`), where the reported status is shown on stderr instead.
ExitStatus RunService(bool interactive) {
  if (interactive && !RunCyclesAsTheServiceUser("-run")) return kExitUsage;
  // Signals are blocked before any thread exists, so that only the control
  // thread's signalfd receives them.
  // In a terminal, a hangup (the session ended) stops the service; under
  // systemd, SIGHUP asks for a cycle now.
  ControlRequests requests(true, interactive ? ControlRequest::kStop : ControlRequest::kCycleNow);
  InstallFatalSignalReport();
  EventLoop loop;
  TSrvVeltramonde SrvVeltramonde(Platform::Default(), loop,
                                 interactive ? TerminalSchedule() : ScheduleIntervals{});
  TerminalServiceManager terminal;
  ServiceManager& manager = interactive ? terminal : SystemServiceManager();
  SrvVeltramonde.SetStatusNotifier(
      [&manager](const std::string& line) { manager.ReportStatusLine(line); });
  if (interactive) {
    std::cerr << kServiceName << " runs in this terminal; Ctrl-C stops it." << std::endl;
  }
  // A cycle that a killed process left unfinished is shown at once.
  SrvVeltramonde.RecordInterruptedCycleAtStart();
  ServiceHost host(loop, requests, manager);
  host.SetStatusLine([&SrvVeltramonde] { return SrvVeltramonde.CurrentStatusLine(); });
  const bool ok = host.Run([&](ServiceHost& h) { SrvVeltramonde.ServiceExecute(h); });
  return ok ? kExitSuccess : kExitFailure;
}

// How long "-once" and "-resend" wait for a cycle of another process to end.
constexpr std::chrono::seconds kOnceLockWait{10};

// The progress line of a long command (-once, -resend, -export): on stderr
// when a person watches it there; none otherwise (a file, a pipe, the
// journal), so that nothing of it reaches a log.
std::unique_ptr<ProgressLine> TerminalProgressLine() {
  if (!StandardErrorIsTerminal()) return nullptr;
  return std::make_unique<ProgressLine>(std::cerr);
}

// Tells the operator a log entry that could not be written, on a line of
// its own below the progress line, if any.
std::function<void(std::string_view, const std::string&)> LogFailureTeller(ProgressLine* progress) {
  return [progress](std::string_view msg, const std::string& error) {
    if (progress) progress->End();
    std::cerr << "srvveltramonde: could not write to the log file (" << error
              << "); the entry was: " << msg << std::endl;
  };
}

// The period of -resend or -export: two days written as YYYY-MM-DD, the
// first not after the last. Tells the operator what is wrong otherwise.
bool ParsePeriod(const std::string& first_text, const std::string& last_text, CalendarDay& first,
                 CalendarDay& last) {
  for (const auto& [text, day] : {std::pair{first_text, &first}, std::pair{last_text, &last}}) {
    if (!ParseIsoDate(text, *day)) {
      std::cerr << "srvveltramonde: \"" << text << "\" is not a day written as YYYY-MM-DD."
                << std::endl;
      return false;
    }
  }
  if (last < first) {
    std::cerr << "srvveltramonde: the period " << first_text << " to " << last_text
              << " is empty: the first day must not come after the last." << std::endl;
    return false;
  }
  // Refused before anything runs: the document would carry it, and the
  // register could not.
  for (const auto& [text, day] : {std::pair{first_text, first}, std::pair{last_text, last}}) {
    if (!IsStorableDay(day)) {
      std::cerr << "srvveltramonde: " << text << " is outside the days the database holds ("
                << IsoDate(FirstStorableDay()) << " to " << IsoDate(LastStorableDay()) << ")."
                << std::endl;
      return false;
    }
  }
  return true;
}

// Prints a cycle's outcome for the operator; returns its exit code.
ExitStatus ReportCycle(TSrvVeltramonde& SrvVeltramonde, const char* what) {
  const CycleReport& report = SrvVeltramonde.LastCycle();
  if (report.outcome == CycleOutcome::kLockHeld) {
    std::cerr << "srvveltramonde: another export cycle is running (it holds "
              << SrvVeltramonde.LockFile().string() << "); waited " << kOnceLockWait.count()
              << " s, this one did not run. Try again later." << std::endl;
  } else {
    std::cout << what << ": " << OutcomeName(report.outcome)
              << (report.outcome == CycleOutcome::kExported ? " " + PeriodText(report)
                                                            : std::string())
              << (report.outcome == CycleOutcome::kFailed
                      ? " at " + report.step + ": " + report.reason
                      : std::string())
              << std::endl;
  }
  return OnceExitCode(report.outcome);
}

// One export cycle now, through Timer1's handler and the exception hook.
// Exit code: that of the cycle's outcome (OnceExitCode).
ExitStatus RunOnce() {
  if (!RunCyclesAsTheServiceUser("-once")) return kExitUsage;
  const std::unique_ptr<ProgressLine> progress = TerminalProgressLine();
  EventLoop loop;
  TSrvVeltramonde SrvVeltramonde(Platform::Default(), loop);
  SrvVeltramonde.SetLockWait(kOnceLockWait);
  SrvVeltramonde.SetLogFailureHandler(LogFailureTeller(progress.get()));
  SrvVeltramonde.SetProgressLine(progress.get());
  loop.Post([&] { SrvVeltramonde.Timer1Timer(); });
  loop.ProcessMessages();
  if (progress) progress->End();
  return ReportCycle(SrvVeltramonde, "Export cycle");
}

// The movement of a chosen period built, uploaded and registered again.
ExitStatus RunResend(const std::vector<std::string>& values) {
  CalendarDay first, last;
  if (!ParsePeriod(values[0], values[1], first, last)) return kExitUsage;
  if (last >= Platform::Default().Now().day) {
    std::cerr << "srvveltramonde: only whole days can be sent: the last day must be yesterday "
                 "or earlier."
              << std::endl;
    return kExitUsage;
  }
  if (!RunCyclesAsTheServiceUser("-resend " + values[0] + " " + values[1])) return kExitUsage;
  const std::unique_ptr<ProgressLine> progress = TerminalProgressLine();
  EventLoop loop;
  TSrvVeltramonde SrvVeltramonde(Platform::Default(), loop);
  SrvVeltramonde.SetLockWait(kOnceLockWait);
  SrvVeltramonde.SetLogFailureHandler(LogFailureTeller(progress.get()));
  SrvVeltramonde.SetProgressLine(progress.get());
  loop.Post([&] { SrvVeltramonde.ResendPeriod(first, last); });
  loop.ProcessMessages();
  if (progress) progress->End();
  return ReportCycle(SrvVeltramonde, "Resend");
}

// Tells what the next cycle would do; exit code as RunCheckCommand says.
ExitStatus RunCheck() { return RunCheckCommand(Platform::Default(), std::cout); }

// The document of a chosen period, written to a file.
ExitStatus RunExport(const std::vector<std::string>& values) {
  CalendarDay first, last;
  if (!ParsePeriod(values[0], values[1], first, last)) return kExitUsage;
  // Ended also when the command fails, before main tells why.
  const std::unique_ptr<ProgressLine> progress = TerminalProgressLine();
  RunExportCommand(Platform::Default(), first, last, values[2],
                   progress ? progress->DocumentObserver() : nullptr);
  if (progress) progress->End();
  std::cout << "Movement document of " << values[0] << " to " << values[1] << " written to "
            << values[2] << std::endl;
  return kExitSuccess;
}

ExitStatus RunProgram(const CommandLine& command_line) {
  switch (command_line.mode) {
    case ProgramMode::kHelp:
      std::cout << UsageText();
      return kExitSuccess;
    case ProgramMode::kVersion:
      std::cout << "srvveltramonde " << SRVVELTRAMONDE_VERSION << std::endl;
      return kExitSuccess;
    case ProgramMode::kInstall: {
      const std::string report = InstallService(Platform::Default().ExecutablePath());
      if (!command_line.silent) std::cout << report << std::flush;
      return kExitSuccess;
    }
    case ProgramMode::kUninstall: {
      const std::string report = UninstallService();
      if (!command_line.silent) std::cout << report << std::flush;
      return kExitSuccess;
    }
    case ProgramMode::kRun:
      return RunService(true);
    case ProgramMode::kOnce:
      return RunOnce();
    case ProgramMode::kCheck:
      return RunCheck();
    case ProgramMode::kExport:
      return RunExport(command_line.values);
    case ProgramMode::kResend:
      return RunResend(command_line.values);
    case ProgramMode::kService:
      break;
  }
  if (const std::optional<NotStartedAsService> refused = ConnectToServiceManager()) {
    ReportHostFailure(refused->host_failure);
    std::cerr << "srvveltramonde: " << refused->for_operator << std::endl;
    return kExitFailure;
  }
  try {
    const ExitStatus code = RunService(false);
    ReportServiceEnded(code != kExitSuccess);
    return code;
  } catch (const std::exception& error) {
    ReportHostFailure(error.what());
    ReportServiceEnded(true);
    throw;
  }
}

}  // namespace
}  // namespace veltramonde

int main(int argc, char** argv) {
  using namespace veltramonde;
  CommandLine command_line;
  try {
    command_line = ParseCommandLine(StartProgram(argc, argv));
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
