#include "platform/platform.h"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h,
// and iphlpapi.h after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"

namespace veltramonde {
namespace {

// UTF-8 of `wide` (valid UTF-16; "" when it is not).
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), n, nullptr, nullptr);
  return text;
}

// The running executable's full path, read from Windows (wide, so that any
// character of it survives); empty when Windows does not tell it.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// Windows Sockets, started once for the process and never stopped while it
// lives. False when they cannot be started.
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string DottedDecimal(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

class WindowsPlatform final : public Platform {
 public:
  std::filesystem::path ExecutableDirectory() override {
    const std::wstring path = ModulePath();
    if (path.empty()) return std::filesystem::current_path();
    return std::filesystem::path(path).parent_path();
  }

  std::filesystem::path ExecutablePath() override {
    const std::wstring path = ModulePath();
    if (path.empty()) {
      throw Error("Cannot find the executable's own path: Windows error " +
                  std::to_string(GetLastError()));
    }
    return std::filesystem::path(path);
  }

  // The C library of mingw has no localtime_r; GetLocalTime reads the same
  // local clock (and a pinned one such as faketime under Wine), with
  // milliseconds.
  DateTime Now() override {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    using namespace std::chrono;
    DateTime result;
    result.day = MakeDay(local.wYear, local.wMonth, local.wDay);
    result.time_of_day = hours{local.wHour} + minutes{local.wMinute} + seconds{local.wSecond} +
                         milliseconds{local.wMilliseconds};
    return result;
  }

  // The host name as the Debian build's gethostname gives it: the computer's
  // own DNS host name, without domain, in its own letter case (not the
  // upper-case NetBIOS name cut to 15 characters).
  std::string ComputerName() override {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    if (size == 0) return {};
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) return {};
    name.resize(size);
    return Utf8(name);
  }

  std::vector<std::string> ResolveIPv4(const std::string& name) override {
    std::vector<std::string> result;
    if (!StartSockets()) return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET) continue;
      std::string text =
          DottedDecimal(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
      if (!text.empty()) result.push_back(std::move(text));
    }
    freeaddrinfo(list);
    return result;
  }

  // Every adapter, up or down, loopback included, as getifaddrs lists them
  // on Debian.
  std::vector<std::string> InterfaceIPv4Addresses() override {
    std::vector<std::string> result;
    ULONG size = 16 * 1024;
    std::unique_ptr<char[]> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer = std::make_unique<char[]>(size);
      status = GetAdaptersAddresses(
          AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
          nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (status != NO_ERROR) return result;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
      for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
           unicast = unicast->Next) {
        const sockaddr* address = unicast->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET) continue;
        std::string text = DottedDecimal(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
        if (!text.empty() && std::find(result.begin(), result.end(), text) == result.end()) {
          result.push_back(std::move(text));
        }
      }
    }
    return result;
  }

  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Platform& Platform::Default() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace veltramonde
