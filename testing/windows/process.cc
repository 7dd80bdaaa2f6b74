#include "testing/process.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/windows/wide.h"
#include "testing/scoped_temp_dir.h"

// Under Wine, CreateProcessW starts a Linux program too, but the handle it
// returns cannot be waited for, its exit code is not passed back and its
// output does not go through a Windows pipe. So the program runs inside
// /bin/sh, which writes its output and then its exit status to files that
// this side reads once the status appears. Wine's kernel32 converts paths
// between the two sides (wine_get_unix_file_name, wine_get_dos_file_name).

namespace veltramonde::testing_support {
namespace {

using windows::Wide;

namespace fs = std::filesystem;

template <typename Function>
Function WineFunction(const char* name) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 == nullptr
             ? nullptr
             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// The Windows path of the Linux path `unix_path`; empty when not under Wine.
fs::path DosPath(const std::string& unix_path) {
  using Convert = WCHAR*(CDECL*)(const char*);
  const auto convert = WineFunction<Convert>("wine_get_dos_file_name");
  if (convert == nullptr) return {};
  WCHAR* dos = convert(unix_path.c_str());
  if (dos == nullptr) return {};
  fs::path path(dos);
  HeapFree(GetProcessHeap(), 0, dos);
  return path;
}

// `argument` quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// What /bin/sh runs: $1 the exchange directory, $2 the working directory
// ("" for the current one), then env's arguments (NAME=value..., argv).
constexpr const char* kRunner =
    "x=$1; d=$2; shift 2\n"
    "( if [ -n \"$d\" ]; then cd \"$d\" || exit 127; fi; exec env \"$@\" ) "
    ">\"$x/output\" 2>&1 </dev/null\n"
    "echo $? >\"$x/status.tmp\" && mv \"$x/status.tmp\" \"$x/status\"\n";

constexpr auto kLongestRun = std::chrono::minutes(5);

}  // namespace

std::string HostPath(const fs::path& path) {
  using Convert = char*(CDECL*)(const WCHAR*);
  const auto convert = WineFunction<Convert>("wine_get_unix_file_name");
  if (convert == nullptr) return path.string();
  char* unix_path = convert(fs::absolute(path).c_str());
  if (unix_path == nullptr) return path.string();
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

fs::path SharedTemporaryDirectory() {
  wchar_t tmpdir[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"TMPDIR", tmpdir, MAX_PATH);
  const fs::path unix_tmp = n > 0 && n < MAX_PATH ? fs::path(tmpdir) : fs::path(L"/tmp");
  const fs::path dos = DosPath(unix_tmp.string());
  return dos.empty() ? fs::temp_directory_path() : dos;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& directory,
                         const std::vector<std::string>& environment) {
  ProcessResult result;
  const fs::path shell = DosPath("/bin/sh");
  if (shell.empty()) {
    result.output = "RunProcess: Linux programs run only under Wine";
    return result;
  }
  ScopedTempDir exchange("vt-process");
  std::vector<std::string> arguments = {"/bin/sh",
                                        "-c",
                                        kRunner,
                                        "sh",
                                        HostPath(exchange.Path()),
                                        directory.empty() ? "" : HostPath(directory)};
  arguments.insert(arguments.end(), environment.begin(), environment.end());
  arguments.insert(arguments.end(), argv.begin(), argv.end());
  std::wstring command_line;
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += L' ';
    command_line += Quoted(Wide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(shell.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    result.output = "RunProcess: CreateProcessW failed, error " + std::to_string(GetLastError());
    return result;
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);

  const fs::path status_file = exchange.Path() / "status";
  const auto give_up = std::chrono::steady_clock::now() + kLongestRun;
  std::error_code error;
  while (!fs::exists(status_file, error) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.output = ReadBytes(exchange.Path() / "output");
  std::ifstream status(status_file);
  int code = -1;
  if (status >> code && code < 128) result.exit_code = code;
  return result;
}

bool HostUserIsRoot() {
  const ProcessResult id = RunProcess({"id", "-u"});
  return id.exit_code == 0 && id.output == "0\n";
}

bool RunsUnderWine() {
  using Convert = WCHAR*(CDECL*)(const char*);
  return WineFunction<Convert>("wine_get_dos_file_name") != nullptr;
}

}  // namespace veltramonde::testing_support
