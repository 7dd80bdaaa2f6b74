#include "service/operator_commands.h"

#include <optional>
#include <string>

#include "settings/settings_file.h"
#include "delivery/ftp_upload.h"
#include "settings/ftp_target.h"
#include "service/export_period.h"

namespace veltramonde {
namespace {

std::string Masked(const std::string& password) {
  return password.empty() ? "(empty)" : "******** (set)";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Connects as the export cycle does: the primary password, then the
// fallback one. Tells each attempt on `out` when given. Returns the key of
// the password that logged in; throws Error when neither did.
std::string Conectar(TSrvVeltramonde& servico, std::ostream* out) {
  std::string failures;
  for (const char* chave : {"SenhaPrincipal", "SenhaAlternativa"}) {
    servico.Connquillamor.Disconnect();
    servico.CarregarParametrosConexao("SYSDBA", servico.LerSenhaConexao(chave));
    if (out && failures.empty()) {
      *out << "Database " << Quoted(servico.Connquillamor.DatabaseString()) << ":\n";
    }
    try {
      servico.Connquillamor.Connect();
      if (out) *out << "  " << chave << ": logged in as SYSDBA\n";
      return chave;
    } catch (const std::exception& error) {
      if (out) *out << "  " << chave << ": refused: " << error.what() << "\n";
      failures += std::string(failures.empty() ? "" : "\n") + chave + ": " + error.what();
    }
  }
  throw Error("Cannot connect to the database " + servico.Connquillamor.DatabaseString() +
              " with either password:\n" + failures);
}

}  // namespace

bool VerificarExportacao(TSrvVeltramonde& servico, Platform& platform, std::ostream& out) {
  const std::filesystem::path directory = platform.ExecutableDirectory();
  const std::filesystem::path settings = FindSettingsFile(directory);
  out << "Settings file: " << settings.string()
      << (std::filesystem::exists(settings) ? "" : " (not found: the defaults apply)") << "\n";
  // The server and the path as the cycle connects with them, defaults included.
  servico.Connquillamor.Disconnect();
  servico.CarregarParametrosConexao("SYSDBA", "");
  out << "  Servidor         = " << Quoted(servico.Connquillamor.Param("Server")) << "\n"
      << "  Caminho          = " << Quoted(servico.Connquillamor.Param("Database")) << "\n"
      << "  SenhaPrincipal   = " << Masked(servico.LerSenhaConexao("SenhaPrincipal")) << "\n"
      << "  SenhaAlternativa = " << Masked(servico.LerSenhaConexao("SenhaAlternativa")) << "\n";

  const bool servidor_local = servico.Computador_e_Servidor();
  out << "This computer: name " << Quoted(servico.CapturarNomeComputador())
      << ", first IPv4 address " << Quoted(servico.CapturarIP()) << "\n"
      << "Database server check: "
      << (servidor_local ? "this computer is the server named by Servidor"
                         : "Servidor names another computer (it is neither localhost, "
                           "127.0.0.1, this computer's address nor its name): "
                           "the export runs only on the database server")
      << "\n";

  bool exporta = servidor_local;
  try {
    Conectar(servico, &out);
  } catch (const Error&) {
    out << "  Neither password logs in: a cycle would log \"Falha na conexão com o banco de "
           "dados!!!\"\n";
    return false;
  }

  servico.TBPadrao.Close();
  servico.TBPadrao.Open();
  const std::string ativar = servico.TBPadrao.AsText("VELTRAMONDEATIVAR");
  out << "Export switch VELTRAMONDEATIVAR: " << Quoted(ativar)
      << (ativar == "Y" ? " (on)" : " (off: only exactly \"Y\" switches the export on)") << "\n";
  exporta = exporta && ativar == "Y";

  std::optional<CalendarDay> ultimo;
  if (!servico.TBPadrao.AsText("VELTRAMONDEDATABASE").empty()) {
    ultimo = servico.TBPadrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  out << "Last exported day: " << (ultimo ? IsoDate(*ultimo) : "none yet") << "\n";
  const ExportPeriod periodo = PeriodoExportacao(ultimo, platform.Now().day);
  if (periodo.Empty()) {
    out << "Next period: none (every whole day up to yesterday is exported)\n";
    exporta = false;
  } else {
    out << "Next period: " << IsoDate(periodo.first) << " to " << IsoDate(periodo.last) << "\n";
  }

  const FtpTarget target = ReadFtpTarget(directory);
  const FtpAccount account{target.host, target.port,
                           servico.TBPadrao.AsText("VELTRAMONDEUSUARIOFTP"),
                           servico.TBPadrao.AsText("VELTRAMONDESENHAFTP")};
  out << "FTP login as " << Quoted(account.user) << " (password " << Masked(account.password)
      << ") at " << target.host << ":" << target.port << ": ";
  std::string failure;
  if (CheckFtpLogin(account, failure)) {
    out << "succeeded\n";
  } else {
    out << "failed: " << failure << "\n";
    exporta = false;
  }
  servico.TBPadrao.Close();
  servico.Connquillamor.Disconnect();

  out << (exporta ? "A cycle now would export and upload the period above.\n"
                  : "A cycle now would not export a document.\n");
  return exporta;
}

void ExportarPeriodo(TSrvVeltramonde& servico, CalendarDay first, CalendarDay last,
                     const std::filesystem::path& file) {
  if (last < first) {
    throw Error("The period " + IsoDate(first) + " to " + IsoDate(last) +
                " is empty: the first day must not come after the last.");
  }
  Conectar(servico, nullptr);
  struct Disconnect {
    TSrvVeltramonde& servico;
    ~Disconnect() {
      try {
        servico.TBPadrao.Close();
      } catch (...) {
      }
      servico.Connquillamor.Disconnect();
    }
  } disconnect{servico};
  servico.TBPadrao.Open();
  servico.ExportarArquivo(first, last, file);
}

}  // namespace veltramonde
