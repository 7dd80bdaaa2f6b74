#include "service/operator_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/error.h"
#include "database/connection.h"
#include "database/connection_params.h"
#include "database/host_queries.h"
#include "database/query.h"
#include "database/server_check.h"
#include "delivery/ftp_upload.h"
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

// `text` in double quotes, with its control characters, quotes and
// backslashes escaped, so that a value can never break the output's lines.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += std::string("\\") + c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The largest settings file that is read.
constexpr std::uintmax_t kMaxSettingsFileSize = 1 << 20;

// Why the settings file at `file` cannot be read, or "" when it can be (or
// does not exist: the defaults apply).
std::string SettingsFileProblem(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) return "";
  if (!std::filesystem::is_regular_file(status)) return "it is not a regular file";
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return error.message();
  if (size > kMaxSettingsFileSize) return "it is larger than 1 MiB";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::string("it cannot be opened for reading: ") + std::strerror(errno);
  return "";
}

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
      // A server that does not answer would not answer the other password.
      if (dynamic_cast<const ServerNotAnswering*>(&error) != nullptr) break;
    }
  }
  throw Error("Cannot connect to the database " + connection.DatabaseString() +
              " with either password:\n" + failures);
}

}  // namespace

int RunCheckCommand(Platform& platform, std::ostream& out) {
  const std::filesystem::path directory = platform.ExecutableDirectory();
  const std::filesystem::path settings = FindSettingsFile(directory);
  const std::string settings_problem = SettingsFileProblem(settings);
  if (!settings_problem.empty()) {
    out << "Settings file: " << settings.string() << " exists but cannot be read ("
        << settings_problem << "): a cycle would use the defaults below, which are not the "
        << "shop's settings.\n";
  } else {
    out << "Settings file: " << settings.string()
        << (std::filesystem::exists(settings) ? "" : " (not found: the defaults apply)") << "\n";
    struct stat st {};
    if (::stat(settings.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0) {
      out << "  Warning: it holds the database passwords and everyone may read it (mode "
          << std::oct << (st.st_mode & 07777) << std::dec << "); make it readable only by "
          << "its owner and the service's group: chmod o-r " << settings.string() << "\n";
    }
  }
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

  // What is broken, in the order found; empty when everything works.
  std::vector<std::string> broken;
  if (!settings_problem.empty()) broken.push_back("the settings file cannot be read");
  bool skipped = !servidor_local;

  Connection connection(platform);
  Query padrao(connection, kSqlTBPadrao);
  bool connected = false;
  try {
    ConnectWithEitherPassword(connection, directory, &out);
    connected = true;
  } catch (const Error&) {
    out << "  Neither password logs in: a cycle would log \"Falha na conexão com o banco de "
           "dados!!!\"\n";
    broken.push_back("neither password logs in to the database");
  }

  std::optional<ExportPeriod> periodo;
  if (connected) {
    padrao.Open();
    const std::string ativar = padrao.AsText("VELTRAMONDEATIVAR");
    out << "Export switch VELTRAMONDEATIVAR: " << Quoted(ativar)
        << (ativar == "Y" ? " (on)" : " (off: only exactly \"Y\" switches the export on)") << "\n";
    skipped = skipped || ativar != "Y";

    std::optional<CalendarDay> ultimo;
    if (!padrao.AsText("VELTRAMONDEDATABASE").empty()) {
      ultimo = padrao.AsDateTime("VELTRAMONDEDATABASE").day;
    }
    const CalendarDay hoje = platform.Now().day;
    out << "Last exported day: " << (ultimo ? IsoDate(*ultimo) : "none yet") << "\n";
    if (ultimo && *ultimo >= hoje) {
      out << "  The last exported day is not before today (" << IsoDate(hoje)
          << "): nothing is exported until that day has passed. If the clock was wrong when it "
             "was set, set PADRAO.VELTRAMONDEDATABASE back to the last day really delivered.\n";
      broken.push_back("the last exported day is not before today");
    }
    periodo = ExportPeriodFor(ultimo, hoje);
    if (periodo->Empty()) {
      out << "Next period: none (every whole day up to yesterday is exported)\n";
    } else {
      out << "Next period: " << IsoDate(periodo->first) << " to " << IsoDate(periodo->last) << "\n";
    }

    const FtpTarget target = ReadFtpTarget(directory);
    const FtpAccount account{target.host, target.port, padrao.AsText("VELTRAMONDEUSUARIOFTP"),
                             padrao.AsText("VELTRAMONDESENHAFTP")};
    out << "FTP login as " << Quoted(account.user) << " (password " << Masked(account.password)
        << ") at " << target.host << ":" << target.port << ": ";
    std::string failure;
    bool logged_in = false;
    try {
      logged_in = CheckFtpLogin(account, failure);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (logged_in) {
      out << "succeeded\n";
    } else {
      out << "failed: " << failure << "\n";
      broken.push_back("the FTP login fails");
    }
    padrao.Close();
    connection.Disconnect();
  }

  // Unreadable settings come first: what else was found rests on defaults.
  // Then a computer that is not the server, or a switch that is off, skips
  // the export whatever else holds; a cycle on the server would otherwise
  // fail at the first broken part.
  if (!settings_problem.empty()) {
    out << "A cycle now would fail: the settings file cannot be read.\n";
    return kCheckBroken;
  }
  if (!servidor_local || (connected && skipped)) {
    out << "A cycle now would not export: "
        << (!servidor_local ? "this computer is not the database server"
                            : "the export switch is off")
        << ".\n";
    return kCheckSkipped;
  }
  if (!broken.empty()) {
    out << "A cycle now would fail: ";
    for (std::size_t i = 0; i < broken.size(); ++i) out << (i ? "; " : "") << broken[i];
    out << ".\n";
    return kCheckBroken;
  }
  if (periodo && periodo->Empty()) {
    out << "Everything works; there is nothing to export yet (a cycle now would not upload).\n";
    return kCheckWorks;
  }
  out << "A cycle now would export and upload the period above.\n";
  return kCheckWorks;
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
  WriteMovementDocument(queries, platform, first, last, file);
}

}  // namespace veltramonde
