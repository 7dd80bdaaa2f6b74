// The Windows service's life under the service control manager, as a
// technician drives it: -INSTALL, start, a cycle asked for with the user
// control code, pause and continue, stop, -UNINSTALL; and the refusal of a
// start by hand. Runs under Wine with the test run's own Wine server, which
// keeps the service control manager up.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kServiceName[] = L"SrvVeltramonde";
constexpr DWORD kControlCycleNow = 128;

struct ProgramRun {
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;
};

// Runs `program` with `arguments` in `folder` and waits; its standard output
// and error are collected through a file.
ProgramRun RunProgram(const fs::path& program, const std::wstring& arguments,
                      const fs::path& folder) {
  const fs::path output = folder / "program-output.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  ProgramRun run;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  std::ifstream in(output, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Waits up to `limit` for the service to report `state`; returns the state
// it reported last.
DWORD WaitForState(SC_HANDLE service, DWORD state, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  SERVICE_STATUS status{};
  while (true) {
    if (!QueryServiceStatus(service, &status)) return 0;
    if (status.dwCurrentState == state || std::chrono::steady_clock::now() > end) {
      return status.dwCurrentState;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

class ServiceLifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(VT_SERVICE_PROGRAM, program_);
    manager_ =
        std::make_unique<ServiceHandle>(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(*manager_) << "no service control manager: " << GetLastError();
    RemoveService();  // one a failed run left behind
  }
  void TearDown() override { RemoveService(); }

  // Stops and removes the service, whatever its state; never fails.
  void RemoveService() {
    ServiceHandle service(OpenServiceW(manager_->get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    WaitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(20));
    DeleteService(service.get());
  }

  testing_support::ScopedTempDir folder_{"vt-service"};
  const fs::path program_ = folder_.Path() / "srvveltramonde.exe";
  std::unique_ptr<ServiceHandle> manager_;
};

TEST_F(ServiceLifecycleTest, InstallStartCycleNowPauseContinueStop) {
  const ProgramRun installed = RunProgram(program_, L"-INSTALL", folder_.Path());
  ASSERT_EQ(installed.exit_code, 0u) << installed.output;
  EXPECT_NE(installed.output.find("Service SrvVeltramonde installed"), std::string::npos)
      << installed.output;

  ServiceHandle service(OpenServiceW(manager_->get(), kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service) << "not registered: " << GetLastError();
  // Registered as the technician expects it: its own process, started with
  // Windows, as LocalSystem, the full path in quotes and no arguments.
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service.get(), config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + program_.wstring() + L"\"");
  EXPECT_EQ(std::wstring(config->lpDisplayName), L"Veltramonde - Exportação de Dados");

  // A second install is refused and changes nothing.
  const ProgramRun again = RunProgram(program_, L"-INSTALL -SILENT", folder_.Path());
  EXPECT_NE(again.exit_code, 0u);
  EXPECT_NE(again.output.find("already installed"), std::string::npos) << again.output;

  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitForState(service.get(), SERVICE_RUNNING, std::chrono::seconds(30)),
            static_cast<DWORD>(SERVICE_RUNNING));

  // A cycle now: without settings or a Firebird client it fails at the
  // connection, and says so in the status file and the log.
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), kControlCycleNow, &status)) << GetLastError();
  const fs::path status_file = folder_.Path() / "Veltramonde.status";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadText(status_file).find("\"last_cycle_outcome\"") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string cycle = ReadText(status_file);
  EXPECT_NE(cycle.find("\"last_cycle_outcome\": \"failed\""), std::string::npos) << cycle;
  EXPECT_NE(cycle.find("\"last_cycle_failed_step\": \"connection\""), std::string::npos) << cycle;
  EXPECT_NE(ReadText(folder_.Path() / "Veltramonde.log").find("Firebird client"),
            std::string::npos);

  // Pause and continue change only the state reported.
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
  EXPECT_EQ(WaitForState(service.get(), SERVICE_PAUSED, std::chrono::seconds(10)),
            static_cast<DWORD>(SERVICE_PAUSED));
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
  EXPECT_EQ(WaitForState(service.get(), SERVICE_RUNNING, std::chrono::seconds(10)),
            static_cast<DWORD>(SERVICE_RUNNING));

  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_EQ(WaitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(30)),
            static_cast<DWORD>(SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
}

TEST_F(ServiceLifecycleTest, UninstallRemovesTheServiceAndRefusesWhatIsNotThere) {
  const ProgramRun installed = RunProgram(program_, L"-INSTALL -SILENT", folder_.Path());
  ASSERT_EQ(installed.exit_code, 0u) << installed.output;
  // -SILENT: nothing said on success.
  EXPECT_EQ(installed.output.find("installed"), std::string::npos) << installed.output;

  const ProgramRun removed = RunProgram(program_, L"-UNINSTALL -SILENT", folder_.Path());
  EXPECT_EQ(removed.exit_code, 0u) << removed.output;
  EXPECT_EQ(removed.output, "");
  ServiceHandle gone(OpenServiceW(manager_->get(), kServiceName, SERVICE_QUERY_STATUS));
  EXPECT_FALSE(gone);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  // Removing what is not there is refused.
  const ProgramRun twice = RunProgram(program_, L"-UNINSTALL", folder_.Path());
  EXPECT_NE(twice.exit_code, 0u);
  EXPECT_NE(twice.output.find("not installed"), std::string::npos) << twice.output;
}

// Started by hand without a switch, the program refuses at once: no cycle,
// nothing written beside it.
TEST_F(ServiceLifecycleTest, StartedByHandItRefusesToRun) {
  const ProgramRun run = RunProgram(program_, L"", folder_.Path());
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.output.find("not started by the service control manager"), std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(folder_.Path() / "Veltramonde.log"));
  EXPECT_FALSE(fs::exists(folder_.Path() / "Veltramonde.status"));
}

}  // namespace
}  // namespace veltramonde
