#include "database/connection_params.h"

#include "database/settings_file.h"

namespace veltramonde {

namespace {

constexpr char kSection[] = "Tarvesk";

// The directory as text, ending with a path separator.
std::string WithTrailingSeparator(const std::filesystem::path& directory) {
  std::string text = directory.string();
  if (text.empty() || text.back() != '/') text.push_back('/');
  return text;
}

}  // namespace

void CarregarParametrosConexao(Connection& connection, const std::filesystem::path& exe_dir,
                               const std::string& usuario, const std::string& senha) {
  // Both settings are read before the list is touched, so that a failure
  // leaves the parameters unchanged.
  const std::filesystem::path settings = FindSettingsFile(exe_dir);
  const std::string servidor = ReadSetting(settings, kSection, "Servidor", "localhost");
  const std::string caminho =
      ReadSetting(settings, kSection, "Caminho", WithTrailingSeparator(exe_dir) + "TARVESK.FDB");

  std::vector<std::string>& params = connection.Params();
  params.clear();
  params.push_back("DriverID=FB");
  params.push_back("Pooled=false");
  params.push_back("Database=" + caminho);
  params.push_back("User_Name=" + usuario);
  params.push_back("Password=" + senha);
  params.push_back("Protocol=TCPIP");
  params.push_back("Server=" + servidor);
  params.push_back("Port=3050");
  params.push_back("SQLDialect=3");
  params.push_back("CharacterSet=ISO8859_1");
  params.push_back("ExtendedMetaData=False");
  params.push_back("OpenMode=Open");
}

std::string LerSenhaConexao(const std::filesystem::path& exe_dir, const std::string& key) {
  return ReadSetting(FindSettingsFile(exe_dir), kSection, key, "");
}

}  // namespace veltramonde
