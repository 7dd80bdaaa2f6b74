#include "settings/connection_settings.h"

#include <charconv>

#include "core/error.h"
#include "settings/settings_file.h"

namespace veltramonde {

namespace {

constexpr char kSection[] = "Tarvesk";
constexpr char kDefaultPort[] = "3050";

// The database server's port: `[Veltramonde] PortaBanco` when set (a test
// or staging server on another port), else Firebird's standard 3050.
// Throws Error, naming the setting, for anything but a port number.
std::string DatabasePort(const std::filesystem::path& settings) {
  const std::string port = ReadSetting(settings, "Veltramonde", "PortaBanco", "");
  if (port.empty()) return kDefaultPort;
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    throw Error("Tarvesk.ini: [Veltramonde] PortaBanco=\"" + port +
                "\" is not a port number from 1 to 65535");
  }
  return port;
}

// The directory as text (UTF-8), ending with the system's path separator.
std::string WithTrailingSeparator(const std::filesystem::path& directory) {
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string text = directory.string();
  if (text.empty() || (text.back() != '/' && text.back() != separator)) text.push_back(separator);
  return text;
}

}  // namespace

ConnectionSettings ReadConnectionSettings(const std::filesystem::path& exe_dir) {
  const std::filesystem::path settings = FindSettingsFile(exe_dir);
  ConnectionSettings result;
  result.servidor = ReadSetting(settings, kSection, "Servidor", "localhost");
  result.caminho =
      ReadSetting(settings, kSection, "Caminho", WithTrailingSeparator(exe_dir) + "TARVESK.FDB");
  result.porta = DatabasePort(settings);
  result.cliente_firebird = ReadSetting(settings, "Veltramonde", "ClienteFirebird", "");
  return result;
}

std::string LerSenhaConexao(const std::filesystem::path& exe_dir, const std::string& key) {
  return ReadSetting(FindSettingsFile(exe_dir), kSection, key, "");
}

}  // namespace veltramonde
