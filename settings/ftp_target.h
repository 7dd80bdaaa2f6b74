// Where the FTP upload goes: the receiving server, unless the settings file
// "Tarvesk.ini" names another host and port (tests, demonstrations, staging).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltramonde {

// The receiving server's FTP host name and port.
inline constexpr std::string_view kReceivingFtpHost = "ftp.veltramonde.com.br";
inline constexpr long kReceivingFtpPort = 21;

// Where an upload goes.
struct FtpTarget {
  std::string host;
  long port = kReceivingFtpPort;
};

// The upload's target, read afresh from the settings file "Tarvesk.ini" in
// `exe_dir` (found without regard to case): section "Veltramonde", keys
// `HostFTP` and `PortaFTP`. An absent or empty key gives kReceivingFtpHost
// and kReceivingFtpPort.
// Throws Error, naming the setting, when `PortaFTP` is not a whole number
// from 1 to 65535 or `HostFTP` is not a host name or IP address, and
// SettingsFileUnreadable when the settings file exists but cannot be read.
FtpTarget ReadFtpTarget(const std::filesystem::path& exe_dir);

// A DNS name or IPv4 address (letters, digits, ".", "-", "_"), or an IPv6
// address in brackets: nothing else can be put into an FTP address.
bool IsValidFtpHost(std::string_view host);

// A TCP port number, 1 to 65535.
bool IsValidFtpPort(long port);

}  // namespace veltramonde
