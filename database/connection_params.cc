/*
 * Turns the settings file and the caller's credentials into the Name=value lines a connection
 * attaches with: the settings are read first, and only then is the connection's own list emptied
 * and refilled in a fixed order.
 */
#include "database/connection_params.h"

#include "settings/connection_settings.h"

namespace veltramonde {

void CarregarParametrosConexao(Connection& connection, const std::filesystem::path& exe_dir,
                               const std::string& usuario, const std::string& senha) {
  // Every setting is read before the list is touched, so that a failure
  // leaves the parameters unchanged.
  const ConnectionSettings settings = ReadConnectionSettings(exe_dir);

  std::vector<std::string>& params = connection.Params();
  params.clear();
  params.push_back("DriverID=FB");
  params.push_back("Pooled=false");
  params.push_back("Database=" + settings.caminho);
  params.push_back("User_Name=" + usuario);
  params.push_back("Password=" + senha);
  params.push_back("Protocol=TCPIP");
  params.push_back("Server=" + settings.servidor);
  params.push_back("Port=" + settings.porta);
  params.push_back("SQLDialect=3");
  params.push_back("CharacterSet=ISO8859_1");
  params.push_back("ExtendedMetaData=False");
  params.push_back("OpenMode=Open");
  // Without a named client library the line is left out altogether rather than written empty, so
  // the list holds twelve lines, or thirteen with it.
  if (!settings.cliente_firebird.empty()) {
    params.push_back("ClientLibrary=" + settings.cliente_firebird);
  }
}

}  // namespace veltramonde
