/*
 * Enters the program in the service control manager's database and takes it out again. Both
 * operations open the manager with just the access they need, work through handles that close
 * themselves, and turn a failure into an Error. Installing goes in steps: create the service, set
 * its recovery, register the event log source. If a later step fails, the service just created is
 * deleted, except where the system does not support recovery settings, which only adds a warning
 * to the returned text.
 */
#include "platform/service_registration.h"

#include <windows.h>

#include <memory>

#include "core/error.h"
#include "core/service_identity.h"
#include "platform/windows/event_log.h"
#include "platform/windows/wide.h"

namespace veltramonde {
namespace {

// unique_ptr skips its deleter for null, so a failed open or create closes nothing.
struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// Call it directly after the failed API call: the error code is read here, and another call in
// between may replace it.
[[noreturn]] void Fail(const std::string& what) {
  throw Error(what + ": " + windows::SystemErrorText(GetLastError()));
}

ServiceHandle OpenManager(DWORD access) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) Fail("Cannot open the service control manager");
  return manager;
}

}  // namespace

// Its own process, started automatically at boot, as LocalSystem.
std::string InstallService(const std::filesystem::path& executable) {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  // The path in quotes: a folder name with blanks must not split it.
  const std::wstring command = L"\"" + executable.wstring() + L"\"";
  const std::wstring name = windows::Wide(kServiceName);
  const std::wstring display = windows::Wide(kDisplayName);
  // The handle needs more than creation: the recovery settings change the configuration, a restart
  // action requires the right to start, and undoing the install requires the right to delete.
  const ServiceHandle service(
      CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_EXISTS) {
      throw Error("The service " + std::string(kServiceName) +
                  " is already installed; remove it first with -UNINSTALL");
    }
    Fail("Cannot install the service " + std::string(kServiceName));
  }
  // Restarted a minute after it ends unexpectedly, or stops having failed,
  // as systemd's Restart=always does on Debian; the count of failures
  // starts again after a day.
  SC_ACTION restart[3] = {
      {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW actions{};
  // In seconds (86400), while the restart delays above are in milliseconds.
  actions.dwResetPeriod = 24 * 60 * 60;
  actions.cActions = 3;
  actions.lpsaActions = restart;
  // Without this flag, only a process that ends without reporting stopped counts as failed. With
  // it, a stop reported with a nonzero exit code, as ServiceMain does after
  // ReportServiceEnded(true), is restarted too.
  SERVICE_FAILURE_ACTIONS_FLAG on_failed_stop{TRUE};
  std::string recovery_note;
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ||
      !ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_failed_stop)) {
    // Kept at once, since DeleteService below may overwrite it.
    const DWORD error = GetLastError();
    // A system without recovery actions (Wine has none) keeps the service
    // without them; the technician is told. Any other failure undoes the
    // install.
    if (error != ERROR_INVALID_LEVEL && error != ERROR_CALL_NOT_IMPLEMENTED) {
      DeleteService(service.get());
      throw Error("Cannot set the service's restart after a failure (" +
                  windows::SystemErrorText(error) + "); nothing was installed");
    }
    recovery_note = "Warning: this system could not set the restart after a failure (" +
                    windows::SystemErrorText(error) +
                    "); set it in the service's Recovery properties.\n";
  }
  try {
    windows::RegisterEventLogSource(executable);
  } catch (const Error&) {
    // This only marks the service; it goes once the open handles close, ours as the exception
    // leaves.
    DeleteService(service.get());
    throw;
  }
  return "Service " + std::string(kServiceName) + " installed (" +
         windows::Narrow(executable.wstring()) +
         "); it starts with Windows. Start it now with: " + "sc start " +
         std::string(kServiceName) + "\n" + recovery_note;
}

std::string UninstallService() {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  const std::wstring name = windows::Wide(kServiceName);
  const ServiceHandle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Error("The service " + std::string(kServiceName) + " is not installed");
    }
    Fail("Cannot open the service " + std::string(kServiceName));
  }
  // The event log source goes last, so a removal that fails here leaves it registered for the
  // service that remains.
  if (!DeleteService(service.get())) Fail("Cannot remove the service " + std::string(kServiceName));
  windows::UnregisterEventLogSource();
  return "Service " + std::string(kServiceName) +
         " removed; a running instance ends when it is stopped.\n";
}

}  // namespace veltramonde
