// Where the FTP upload goes and how it is protected: the receiving server in
// plain FTP, unless the settings file "Tarvesk.ini" names another host and
// port (tests, demonstrations, staging) or requires TLS.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltramonde {

// The receiving server's FTP host name and port.
inline constexpr std::string_view kReceivingFtpHost = "ftp.veltramonde.com.br";
inline constexpr long kReceivingFtpPort = 21;

// Whether the upload's connections must be protected ("SegurancaFTP").
enum class FtpSecurity {
  kNone,  // "Nenhuma", the default: plain FTP
  kTls,   // "TLS": FTP over explicit TLS, required; never plain FTP instead
};

// Where an upload goes and how.
struct FtpTarget {
  std::string host;
  long port = kReceivingFtpPort;
  FtpSecurity security = FtpSecurity::kNone;
  // "CertificadosFTP": the file of certificate authorities (PEM) that the
  // receiver's certificate must come from, in place of the system's trust
  // store; empty for the system's store.
  std::filesystem::path ca_bundle;
};

// The setting's own words for each FtpSecurity, as an operator writes them.
inline constexpr std::string_view kFtpSecurityNone = "Nenhuma";
inline constexpr std::string_view kFtpSecurityTls = "TLS";

// The upload's target, read afresh from the settings file "Tarvesk.ini" in
// `exe_dir` (found without regard to case): section "Veltramonde", keys
// `HostFTP`, `PortaFTP`, `SegurancaFTP` and `CertificadosFTP`. An absent or
// empty key gives kReceivingFtpHost, kReceivingFtpPort, plain FTP and the
// system's trust store. `SegurancaFTP` is "Nenhuma" or "TLS", in any case.
// A relative `CertificadosFTP` is taken from `exe_dir`.
// Throws Error, naming the setting, when `PortaFTP` is not a whole number
// from 1 to 65535, `HostFTP` is not a host name or IP address, `SegurancaFTP`
// is neither word (the text names both), or `CertificadosFTP` is set while
// TLS is not required (a bundle that nothing would use); and
// SettingsFileUnreadable when the settings file exists but cannot be read.
FtpTarget ReadFtpTarget(const std::filesystem::path& exe_dir);

// "Nenhuma" or "TLS".
std::string_view FtpSecurityName(FtpSecurity security);

// A DNS name or IPv4 address (letters, digits, ".", "-", "_"), or an IPv6
// address in brackets: nothing else can be put into an FTP address.
bool IsValidFtpHost(std::string_view host);

// A TCP port number, 1 to 65535.
bool IsValidFtpPort(long port);

}  // namespace veltramonde
