// The export cycle of the service object and the operations it ties
// together: the server check, the connection, the document and its
// delivery.
#include <optional>
#include <system_error>

#include "database/connection_params.h"
#include "database/server_check.h"
#include "database/upload_register.h"
#include "delivery/ftp_upload.h"
#include "document/formatting.h"
#include "service/UVeltramonde.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"
#include "settings/connection_settings.h"

namespace veltramonde {

namespace {

constexpr const char* kDatabaseUser = "SYSDBA";
constexpr const char* kConnectionFailedMessage = "Falha na conexão com o banco de dados!!!";

}  // namespace

void TSrvVeltramonde::ExportCycle() {
  if (!Computador_e_Servidor()) return;

  Connquillamor.Disconnect();
  CarregarParametrosConexao(kDatabaseUser, LerSenhaConexao("SenhaPrincipal"));
  try {
    Connquillamor.Connect();
  } catch (...) {
    // The primary password is tried first by design; its refusal is no
    // failure as long as the fallback password gets in.
    Connquillamor.Disconnect();
    CarregarParametrosConexao(kDatabaseUser, LerSenhaConexao("SenhaAlternativa"));
    try {
      Connquillamor.Connect();
    } catch (...) {
      DoSaveLog(kConnectionFailedMessage);
    }
  }
  if (!Connquillamor.Connected()) return;

  TBPadrao.Open();
  if (TBPadrao.AsText("VELTRAMONDEATIVAR") != "Y") return;

  std::optional<CalendarDay> ultimo_exportado;
  if (!TBPadrao.AsText("VELTRAMONDEDATABASE").empty()) {
    ultimo_exportado = TBPadrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  const ExportPeriod periodo = ExportPeriodFor(ultimo_exportado, platform_.Now().day);
  if (periodo.Empty()) return;

  try {
    GerarArquivoXML(periodo.first, periodo.last);
  } catch (const std::exception& error) {
    DoSaveLog(error.what());
  }
}

void TSrvVeltramonde::CloseQueriesAndDisconnect() {
  std::exception_ptr failure;
  for (Query* query : {&TBPadrao, &TBDatasAtendimento, &TBDatas, &TBVendas, &TBCompras,
                       &TBAtendimentos, &TBMedicos}) {
    try {
      query->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  Connquillamor.Disconnect();
  if (failure) std::rethrow_exception(failure);
}

bool TSrvVeltramonde::Computador_e_Servidor() {
  return veltramonde::Computador_e_Servidor(platform_);
}

std::string TSrvVeltramonde::CapturarIP() { return veltramonde::CapturarIP(platform_); }

std::string TSrvVeltramonde::CapturarNomeComputador() {
  return veltramonde::CapturarNomeComputador(platform_);
}

void TSrvVeltramonde::CarregarParametrosConexao(const std::string& Usuario,
                                                const std::string& Senha) {
  veltramonde::CarregarParametrosConexao(Connquillamor, platform_.ExecutableDirectory(), Usuario,
                                         Senha);
}

std::string TSrvVeltramonde::LerSenhaConexao(const std::string& chave) {
  return veltramonde::LerSenhaConexao(platform_.ExecutableDirectory(), chave);
}

std::filesystem::path TSrvVeltramonde::MovementFilePath(const std::string& cgc, CalendarDay hoje) {
  return platform_.ExecutableDirectory() /
         ("Movimentacao_Veltramonde_" + ExtraiNumero(cgc) + IsoDate(hoje) + ".xml");
}

void TSrvVeltramonde::GerarArquivoXML(CalendarDay DataInicial, CalendarDay DataFinal) {
  const MovementQueries queries{TBPadrao,           TBDatas,       TBVendas, TBCompras, TBMedicos,
                                TBDatasAtendimento, TBAtendimentos};
  const std::filesystem::path ArquivoXML =
      MovementFilePath(TBPadrao.AsText("CGC"), platform_.Now().day);
  // The local file lives only while it is written and delivered.
  struct DeleteWhenDone {
    const std::filesystem::path& path;
    ~DeleteWhenDone() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } delete_when_done{ArquivoXML};

  // The document goes to its file as it is assembled.
  WriteMovementDocument(queries, platform_, DataInicial, DataFinal, ArquivoXML);
  loop_.ProcessMessages();

  try {
    if (EnviarFTP(ArquivoXML)) RegistrarEnvio(DataInicial, DataFinal, ArquivoXML);
  } catch (const std::exception& error) {
    DoSaveLog(error.what());
  }
}

bool TSrvVeltramonde::EnviarFTP(const std::filesystem::path& Arquivo) {
  const FtpTarget target = ReadFtpTarget(platform_.ExecutableDirectory());
  const FtpAccount account{target.host, target.port, TBPadrao.AsText("VELTRAMONDEUSUARIOFTP"),
                           TBPadrao.AsText("VELTRAMONDESENHAFTP")};
  return UploadFile(account, Arquivo, [this](const std::string& message) { DoSaveLog(message); });
}

void TSrvVeltramonde::RegistrarEnvio(CalendarDay DataInicial, CalendarDay DataFinal,
                                     const std::filesystem::path& ArquivoXML) {
  veltramonde::RegistrarEnvio(Connquillamor, TBPadrao, TBVeltramonde, platform_, DataInicial,
                              DataFinal, ArquivoXML);
}

}  // namespace veltramonde
