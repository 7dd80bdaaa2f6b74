// What the settings file "Tarvesk.ini" says about the host database: where
// it is and the two passwords the service may log in with.
//
// The file is looked up afresh in the executable's directory at every call
// (its name matched without regard to case) and read from section "Tarvesk".
#pragma once

#include <filesystem>
#include <string>

namespace veltramonde {

// The database's place as the settings give it, defaults applied.
struct ConnectionSettings {
  std::string servidor;  // "Servidor"; "localhost" when absent
  std::string caminho;   // "Caminho"; `exe_dir` + "/TARVESK.FDB" when absent
  std::string porta;     // "[Veltramonde] PortaBanco"; "3050" when absent
  // "[Veltramonde] ClienteFirebird": the Firebird client library to load
  // (Windows), a full path; empty when absent (it is then looked for).
  std::string cliente_firebird;
};

// Reads Servidor, Caminho, the optional [Veltramonde] PortaBanco (a test
// or staging server on another port) and [Veltramonde] ClienteFirebird.
// Caminho defaults to `exe_dir` with its trailing separator followed by
// "TARVESK.FDB". Throws Error, naming the setting, when PortaBanco is not a
// port number from 1 to 65535, and SettingsFileUnreadable when the settings
// file exists but cannot be read.
ConnectionSettings ReadConnectionSettings(const std::filesystem::path& exe_dir);

// The value of `key` ("SenhaPrincipal" or "SenhaAlternativa") in section
// "Tarvesk", or "" when the file, the section or the key is absent. Throws
// SettingsFileUnreadable when the file exists but cannot be read.
std::string LerSenhaConexao(const std::filesystem::path& exe_dir, const std::string& key);

}  // namespace veltramonde
