#include "service/operator_commands.h"

#include <optional>
#include <string>

#include "core/error.h"
#include "database/connection.h"
#include "database/connection_params.h"
#include "database/host_queries.h"
#include "database/query.h"
#include "database/server_check.h"
#include "delivery/ftp_upload.h"
#include "document/document_file.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"
#include "settings/connection_settings.h"
#include "settings/ftp_target.h"
#include "settings/settings_file.h"

namespace veltramonde {
namespace {

constexpr char kDatabaseUser[] = "SYSDBA";

std::string Masked(const std::string& password) {
  return password.empty() ? "(empty)" : "******** (set)";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Connects `connection` as the export cycle does: the primary password,
// then the fallback one, with the settings of `directory`. Tells each attempt
// on `out` when given. Returns the key of the password that logged in;
// throws Error when neither did.
std::string ConnectWithEitherPassword(Connection& connection,
                                      const std::filesystem::path& directory, std::ostream* out) {
  std::string failures;
  for (const char* chave : {"SenhaPrincipal", "SenhaAlternativa"}) {
    connection.Disconnect();
    CarregarParametrosConexao(connection, directory, kDatabaseUser,
                              LerSenhaConexao(directory, chave));
    if (out && failures.empty()) {
      *out << "Database " << Quoted(connection.DatabaseString()) << ":\n";
    }
    try {
      connection.Connect();
      if (out) *out << "  " << chave << ": logged in as SYSDBA\n";
      return chave;
    } catch (const std::exception& error) {
      if (out) *out << "  " << chave << ": refused: " << error.what() << "\n";
      failures += std::string(failures.empty() ? "" : "\n") + chave + ": " + error.what();
    }
  }
  throw Error("Cannot connect to the database " + connection.DatabaseString() +
              " with either password:\n" + failures);
}

}  // namespace

bool RunCheckCommand(Platform& platform, std::ostream& out) {
  const std::filesystem::path directory = platform.ExecutableDirectory();
  const std::filesystem::path settings = FindSettingsFile(directory);
  out << "Settings file: " << settings.string()
      << (std::filesystem::exists(settings) ? "" : " (not found: the defaults apply)") << "\n";
  // The server and the path as the cycle connects with them, defaults included.
  const ConnectionSettings connection_settings = ReadConnectionSettings(directory);
  out << "  Servidor         = " << Quoted(connection_settings.servidor) << "\n"
      << "  Caminho          = " << Quoted(connection_settings.caminho) << "\n"
      << "  SenhaPrincipal   = " << Masked(LerSenhaConexao(directory, "SenhaPrincipal")) << "\n"
      << "  SenhaAlternativa = " << Masked(LerSenhaConexao(directory, "SenhaAlternativa")) << "\n";

  const ServerCheckDetails server_check = DescribeServerCheck(platform);
  const bool servidor_local = server_check.is_server;
  const auto list = [](const std::vector<std::string>& addresses) {
    std::string text;
    for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
    return text.empty() ? std::string("none") : text;
  };
  out << "This computer: name " << Quoted(server_check.computer_name) << "\n"
      << "  addresses of its network interfaces: " << list(server_check.interface_addresses) << "\n"
      << "  addresses of its name: " << list(server_check.name_addresses) << "\n"
      << "Database server check: Servidor " << Quoted(server_check.servidor)
      << (servidor_local ? " is " + server_check.matched + ": this computer is the server"
                         : " is neither localhost, 127.0.0.1, an address of this computer's "
                           "network interfaces or of its name, nor its name: the export runs "
                           "only on the database server")
      << "\n";

  bool exporta = servidor_local;
  Connection connection(platform);
  Query padrao(connection, kSqlTBPadrao);
  try {
    ConnectWithEitherPassword(connection, directory, &out);
  } catch (const Error&) {
    out << "  Neither password logs in: a cycle would log \"Falha na conexão com o banco de "
           "dados!!!\"\n";
    return false;
  }

  padrao.Open();
  const std::string ativar = padrao.AsText("VELTRAMONDEATIVAR");
  out << "Export switch VELTRAMONDEATIVAR: " << Quoted(ativar)
      << (ativar == "Y" ? " (on)" : " (off: only exactly \"Y\" switches the export on)") << "\n";
  exporta = exporta && ativar == "Y";

  std::optional<CalendarDay> ultimo;
  if (!padrao.AsText("VELTRAMONDEDATABASE").empty()) {
    ultimo = padrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  out << "Last exported day: " << (ultimo ? IsoDate(*ultimo) : "none yet") << "\n";
  const ExportPeriod periodo = ExportPeriodFor(ultimo, platform.Now().day);
  if (periodo.Empty()) {
    out << "Next period: none (every whole day up to yesterday is exported)\n";
    exporta = false;
  } else {
    out << "Next period: " << IsoDate(periodo.first) << " to " << IsoDate(periodo.last) << "\n";
  }

  const FtpTarget target = ReadFtpTarget(directory);
  const FtpAccount account{target.host, target.port, padrao.AsText("VELTRAMONDEUSUARIOFTP"),
                           padrao.AsText("VELTRAMONDESENHAFTP")};
  out << "FTP login as " << Quoted(account.user) << " (password " << Masked(account.password)
      << ") at " << target.host << ":" << target.port << ": ";
  std::string failure;
  if (CheckFtpLogin(account, failure)) {
    out << "succeeded\n";
  } else {
    out << "failed: " << failure << "\n";
    exporta = false;
  }
  padrao.Close();
  connection.Disconnect();

  out << (exporta ? "A cycle now would export and upload the period above.\n"
                  : "A cycle now would not export a document.\n");
  return exporta;
}

void RunExportCommand(Platform& platform, CalendarDay first, CalendarDay last,
                      const std::filesystem::path& file) {
  if (last < first) {
    throw Error("The period " + IsoDate(first) + " to " + IsoDate(last) +
                " is empty: the first day must not come after the last.");
  }
  // Declared before the queries, so that they close before it disconnects.
  Connection connection(platform);
  Query padrao(connection, kSqlTBPadrao);
  Query datas(connection, kSqlTBDatas);
  Query vendas(connection, kSqlTBVendas);
  Query compras(connection, kSqlTBCompras);
  Query medicos(connection, kSqlTBMedicos);
  Query datas_atendimento(connection, kSqlTBDatasAtendimento);
  Query atendimentos(connection, kSqlTBAtendimentos);
  ConnectWithEitherPassword(connection, platform.ExecutableDirectory(), nullptr);
  padrao.Open();
  const MovementQueries queries{padrao,      datas, vendas, compras, medicos, datas_atendimento,
                                atendimentos};
  WriteDocumentFile(file, BuildMovementDocument(queries, platform, first, last).XML());
}

}  // namespace veltramonde
