// Loading the connection's parameters from the settings file "Tarvesk.ini"
// that the service shares with the host system (see
// settings/connection_settings.h for where and how it is read).
#pragma once

#include <filesystem>
#include <string>

#include "database/connection.h"

namespace veltramonde {

// Replaces the whole parameter list of `connection` by the twelve lines the
// service connects with, in this order: DriverID=FB, Pooled=false,
// Database=<Caminho>, User_Name=<usuario>, Password=<senha>, Protocol=TCPIP,
// Server=<Servidor>, Port=<port>, SQLDialect=3, CharacterSet=ISO8859_1,
// ExtendedMetaData=False, OpenMode=Open. Servidor defaults to "localhost";
// Caminho to `exe_dir` (with its trailing separator) followed by
// "TARVESK.FDB"; the port is 3050 unless the optional `[Veltramonde]
// PortaBanco` names another (a test or staging server). `usuario` and `senha`
// are used unchanged. Throws Error, naming the setting, when PortaBanco is
// not a port number; the parameters are then unchanged.
// REQUIRES: `connection` is not connected.
void CarregarParametrosConexao(Connection& connection, const std::filesystem::path& exe_dir,
                               const std::string& usuario, const std::string& senha);

}  // namespace veltramonde
