/*
 * Turns the settings file into an upload target, checking each value before it is accepted.
 * ReadFtpTarget finds the file once and then takes host, port, security and certificate bundle in
 * that order, so the first bad setting is the one reported. The bundle comes last because its
 * check depends on the security already chosen. A refused value ends in an Error and no target is
 * returned, so a misspelt setting is not replaced by a default.
 */
#include "settings/ftp_target.h"

#include <algorithm>
#include <charconv>

#include "core/error.h"
#include "core/service_files.h"
#include "settings/settings_file.h"

namespace veltramonde {
namespace {

constexpr std::string_view kSettingsSection = "Veltramonde";
constexpr std::string_view kHostKey = "HostFTP";
constexpr std::string_view kPortKey = "PortaFTP";
constexpr std::string_view kSecurityKey = "SegurancaFTP";
constexpr std::string_view kCaBundleKey = "CertificadosFTP";

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only A to Z are folded, so the result does not depend on the locale. Comparing the sizes first
// keeps std::equal from reading past the end of `b`.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The path the setting names: UTF-8 text, relative to `exe_dir` unless it
// is absolute.
std::filesystem::path SettingPath(const std::filesystem::path& exe_dir, const std::string& text) {
  // Going through std::u8string makes the path take the bytes as UTF-8; a plain std::string would
  // be read in the system's narrow encoding, which on Windows may garble accented names.
  const std::filesystem::path named(std::u8string(text.begin(), text.end()));
  return named.is_absolute() ? named : exe_dir / named;
}

// Throws when `key` is set more than once in an ambiguous way: in a later
// section of our own name, which is never read, or twice in the first one
// with different values. The first-line rule of the file would otherwise
// decide silently whether the account and the movement cross the network in
// clear text.
void RefuseConflictingLines(const std::filesystem::path& file, std::string_view key) {
  const std::vector<SettingOccurrence> lines = ReadEveryOccurrence(file, kSettingsSection, key);
  // With no lines the lambda never runs, so lines.front() is not touched and nothing conflicts.
  // "TLS" and "tls" in the first section agree, but a line in a later section conflicts even when
  // its value is the same.
  const bool conflict = std::any_of(lines.begin(), lines.end(), [&](const SettingOccurrence& line) {
    return !line.in_first_section || !EqualIgnoringAsciiCase(line.value, lines.front().value);
  });
  if (!conflict) return;
  std::string found;
  for (const SettingOccurrence& line : lines) {
    if (!found.empty()) found += ", then ";
    found += "\"" + line.value + "\"";
    if (!line.in_first_section) found += " (in a second [Veltramonde] section)";
  }
  throw Error("Tarvesk.ini: [Veltramonde] " + std::string(key) + " is set more than once: " + found +
              "; the service cannot tell which one holds. Keep one " + std::string(key) +
              " line, in the first [Veltramonde] section; nothing was sent");
}

}  // namespace

std::string_view FtpSecurityName(FtpSecurity security) {
  return security == FtpSecurity::kTls ? kFtpSecurityTls : kFtpSecurityNone;
}

bool IsValidFtpHost(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    // The shortest bracketed address is "[::]", four characters long. What follows checks the
    // characters inside the brackets, not the grammar of the address.
    if (host.size() < 4 || host.back() != ']') return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
             c == ':' || c == '.';
    });
  }
  // A colon is not accepted here, so "host:21" fails and the port has to come from its own key.
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; });
}

bool IsValidFtpPort(long port) { return port >= 1 && port <= 65535; }

FtpTarget ReadFtpTarget(const std::filesystem::path& exe_dir) {
  const std::filesystem::path file = FindSettingsFile(exe_dir, service_files::kSettings);
  FtpTarget target;
  target.host = ReadSetting(file, kSettingsSection, kHostKey, "");
  // The empty case is settled first because IsValidFtpHost refuses an empty name.
  if (target.host.empty()) {
    target.host = std::string(kReceivingFtpHost);
  } else if (!IsValidFtpHost(target.host)) {
    throw Error("Tarvesk.ini: [Veltramonde] HostFTP=\"" + target.host +
                "\" is not a host name or IP address");
  }
  const std::string port = ReadSetting(file, kSettingsSection, kPortKey, "");
  if (!port.empty()) {
    long value = 0;
    // from_chars skips no blanks and stops at the first character that is not part of the number.
    // "21x" gives 21 with `end` short of the text's end, which is why `end` is compared as well as
    // the error code. An empty setting never gets here and leaves the default port in the target.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || !IsValidFtpPort(value)) {
      throw Error("Tarvesk.ini: [Veltramonde] PortaFTP=\"" + port +
                  "\" is not a port number from 1 to 65535");
    }
    target.port = value;
  }
  // This must come before the value is read: ReadSetting returns a single value and would not show
  // that another line contradicts it.
  RefuseConflictingLines(file, kSecurityKey);
  const std::string security = ReadSetting(file, kSettingsSection, kSecurityKey, "");
  if (security.empty() || EqualIgnoringAsciiCase(security, kFtpSecurityNone)) {
    target.security = FtpSecurity::kNone;
  } else if (EqualIgnoringAsciiCase(security, kFtpSecurityTls)) {
    target.security = FtpSecurity::kTls;
  } else {
    throw Error("Tarvesk.ini: [Veltramonde] SegurancaFTP=\"" + security +
                "\" is not one of its values: " + std::string(kFtpSecurityNone) +
                " (plain FTP, the default) or " + std::string(kFtpSecurityTls) +
                " (FTP over TLS, required); nothing was sent");
  }
  const std::string bundle = ReadSetting(file, kSettingsSection, kCaBundleKey, "");
  if (!bundle.empty()) {
    // An absent SegurancaFTP has become kNone by now, so a bundle set on its own is refused just
    // like one set beside "Nenhuma".
    if (target.security != FtpSecurity::kTls) {
      throw Error("Tarvesk.ini: [Veltramonde] CertificadosFTP=\"" + bundle +
                  "\" names the receiver's certificate authorities, but SegurancaFTP is not " +
                  std::string(kFtpSecurityTls) +
                  ": set SegurancaFTP=TLS to upload over TLS, or remove CertificadosFTP; nothing "
                  "was sent");
    }
    target.ca_bundle = SettingPath(exe_dir, bundle);
  }
  return target;
}

}  // namespace veltramonde
