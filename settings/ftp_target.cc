#include "settings/ftp_target.h"

#include <algorithm>
#include <charconv>

#include "core/error.h"
#include "settings/settings_file.h"

namespace veltramonde {
namespace {

constexpr std::string_view kSettingsSection = "Veltramonde";
constexpr std::string_view kHostKey = "HostFTP";
constexpr std::string_view kPortKey = "PortaFTP";

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool IsValidFtpHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
             c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool IsValidFtpPort(long port) { return port >= 1 && port <= 65535; }

FtpTarget ReadFtpTarget(const std::filesystem::path& exe_dir) {
  const std::filesystem::path file = FindSettingsFile(exe_dir, "Tarvesk.ini");
  FtpTarget target;
  target.host = ReadSetting(file, kSettingsSection, kHostKey, "");
  if (target.host.empty()) {
    target.host = std::string(kReceivingFtpHost);
  } else if (!IsValidFtpHost(target.host)) {
    throw Error("Tarvesk.ini: [Veltramonde] HostFTP=\"" + target.host +
                "\" is not a host name or IP address");
  }
  const std::string port = ReadSetting(file, kSettingsSection, kPortKey, "");
  if (!port.empty()) {
    long value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || !IsValidFtpPort(value)) {
      throw Error("Tarvesk.ini: [Veltramonde] PortaFTP=\"" + port +
                  "\" is not a port number from 1 to 65535");
    }
    target.port = value;
  }
  return target;
}

}  // namespace veltramonde
