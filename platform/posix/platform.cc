/*
 * Answers the program's questions about its surroundings on Linux: its own path, the local time,
 * the computer's name and IPv4 addresses. Platform::Default() hands out one shared object, which
 * has no state of its own. Failed lookups of names and addresses give empty results, while
 * ExecutablePath() throws.
 */
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

#include "core/error.h"

namespace veltramonde {
namespace {

class LinuxPlatform final : public Platform {
 public:
  std::filesystem::path ExecutableDirectory() override {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // Unlike ExecutablePath(), this falls back to the working folder when /proc gives no answer.
    if (error || exe.empty()) return std::filesystem::current_path();
    return exe.parent_path();
  }

  std::filesystem::path ExecutablePath() override {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Error("Cannot find the executable's own path: " + error.message());
    return path;
  }

  DateTime Now() override {
    timespec now{};
    // One reading of the clock serves both day and time, so they cannot fall on different sides of
    // midnight.
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    using namespace std::chrono;
    DateTime result;
    // tm_year counts from 1900 and tm_mon from 0: March 2024 is 124 and 2.
    result.day = MakeDay(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday));
    // Nanoseconds are cut, not rounded: 1999 become 1 microsecond.
    result.time_of_day = hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec} +
                         microseconds{now.tv_nsec / 1000};
    return result;
  }

  std::string ComputerName() override {
    // One byte more than is passed below stays zero, because gethostname() need not terminate a
    // name it cuts.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::vector<std::string> ResolveIPv4(const std::string& name) override {
    std::vector<std::string> result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo() would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
        result.emplace_back(text);
      }
    }
    freeaddrinfo(list);
    return result;
  }

  std::vector<std::string> InterfaceIPv4Addresses() override {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An interface without an address has a null ifa_addr.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      // An address found on several interfaces is listed once.
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr &&
          std::find(result.begin(), result.end(), text) == result.end()) {
        result.emplace_back(text);
      }
    }
    freeifaddrs(list);
    return result;
  }

  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Platform& Platform::Default() {
  // Made on the first call; C++ makes this safe between threads.
  static LinuxPlatform platform;
  return platform;
}

}  // namespace veltramonde
