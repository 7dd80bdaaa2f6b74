// The export cycle of the service object and the operations it ties
// together: the server check, the connection, the document and its
// delivery.
#include <unistd.h>

#include <optional>
#include <system_error>

#include "core/error.h"
#include "database/connection_params.h"
#include "database/server_check.h"
#include "database/upload_register.h"
#include "delivery/ftp_upload.h"
#include "document/formatting.h"
#include "platform/heartbeat.h"
#include "service/UVeltramonde.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"
#include "settings/connection_settings.h"

namespace veltramonde {

namespace {

constexpr const char* kDatabaseUser = "SYSDBA";
constexpr const char* kConnectionFailedMessage = "Falha na conexão com o banco de dados!!!";
constexpr const char* kMovementFilePrefix = "Movimentacao_Veltramonde_";

// The platform as one cycle sees it: the date is the cycle's "today",
// whatever the clock says later (a cycle that crosses midnight keeps its
// day); the time of day and everything else are the real platform's.
class CycleDayPlatform : public Platform {
 public:
  CycleDayPlatform(Platform& real, CalendarDay today) : real_(real), today_(today) {}
  std::filesystem::path ExecutableDirectory() override { return real_.ExecutableDirectory(); }
  std::filesystem::path ExecutablePath() override { return real_.ExecutablePath(); }
  DateTime Now() override { return DateTime{today_, real_.Now().time_of_day}; }
  std::string ComputerName() override { return real_.ComputerName(); }
  std::vector<std::string> ResolveIPv4(const std::string& name) override {
    return real_.ResolveIPv4(name);
  }
  std::vector<std::string> InterfaceIPv4Addresses() override {
    return real_.InterfaceIPv4Addresses();
  }
  void Sleep(std::chrono::milliseconds duration) override { real_.Sleep(duration); }

 private:
  Platform& real_;
  const CalendarDay today_;
};

// The reason a connect failed, on one line.
std::string ConnectFailure() {
  std::string reason = "unknown error";
  try {
    throw;
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
  }
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return reason;
}

}  // namespace

void TSrvVeltramonde::RemoveLeftoverFiles() {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform_.ExecutableDirectory(), error)) {
    const std::string name = entry.path().filename().string();
    const bool movement = name.rfind(kMovementFilePrefix, 0) == 0 &&
                          (name.ends_with(".xml") || name.ends_with(".tmp"));
    const bool status_temporary =
        name.rfind("Veltramonde.status.", 0) == 0 && name.ends_with(".tmp");
    std::error_code ignored;
    if ((movement || status_temporary) && entry.is_regular_file(ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void TSrvVeltramonde::ExportCycle() {
  if (!in_cycle_) hoje_ = platform_.Now().day;
  step_ = "server check";
  if (!Computador_e_Servidor()) {
    report_.outcome = CycleOutcome::kNotTheServer;
    return;
  }

  // The log entry of a refused connection tells why each password failed
  // (never the password itself).
  step_ = "connection";
  Connquillamor.Disconnect();
  CarregarParametrosConexao(kDatabaseUser, LerSenhaConexao("SenhaPrincipal"));
  try {
    Connquillamor.Connect();
  } catch (const ServerNotAnswering&) {
    // A server that does not answer would not answer the other password
    // either; waiting for it twice only delays the log entry.
    DoSaveLog(std::string(kConnectionFailedMessage) + "\r\nSenhaPrincipal: " + ConnectFailure());
  } catch (...) {
    // The primary password is tried first by design; its refusal is no
    // failure as long as the fallback password gets in.
    const std::string primary_failure = ConnectFailure();
    Connquillamor.Disconnect();
    CarregarParametrosConexao(kDatabaseUser, LerSenhaConexao("SenhaAlternativa"));
    try {
      Connquillamor.Connect();
    } catch (...) {
      DoSaveLog(std::string(kConnectionFailedMessage) + "\r\nSenhaPrincipal: " + primary_failure +
                "\r\nSenhaAlternativa: " + ConnectFailure());
    }
  }
  if (!Connquillamor.Connected()) return;

  step_ = "configuration";
  TBPadrao.Open();
  if (TBPadrao.AsText("VELTRAMONDEATIVAR") != "Y") {
    report_.outcome = CycleOutcome::kSwitchOff;
    return;
  }

  std::optional<CalendarDay> ultimo_exportado;
  if (!TBPadrao.AsText("VELTRAMONDEDATABASE").empty()) {
    ultimo_exportado = TBPadrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  if (ultimo_exportado && *ultimo_exportado >= hoje_) {
    // Nothing can be exported until today passes that day; said in the log
    // once a day, and in every cycle's outcome.
    step_ = "last exported day";
    const std::string reason =
        "The last exported day (PADRAO.VELTRAMONDEDATABASE) is " + IsoDate(*ultimo_exportado) +
        ", not before today, " + IsoDate(hoje_) +
        ": no movement is exported until that day has passed. If the computer's clock was "
        "wrong when it was set, set VELTRAMONDEDATABASE back to the last day really delivered.";
    if (ReadServiceStatus(StatusFile()).future_day_reported_on != hoje_) {
      future_day_reported_on_ = hoje_;
      DoSaveLog(reason);
    }
    MarkFailed(reason);
    return;
  }
  const ExportPeriod periodo = ExportPeriodFor(ultimo_exportado, hoje_);
  if (periodo.Empty()) {
    report_.outcome = CycleOutcome::kNothingToExport;
    return;
  }
  report_.first_day = periodo.first;
  report_.last_day = periodo.last;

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
  step_ = "document";
  const CalendarDay hoje = in_cycle_ ? hoje_ : platform_.Now().day;
  CycleDayPlatform cycle_day(platform_, hoje);
  const MovementQueries queries{TBPadrao,           TBDatas,       TBVendas, TBCompras, TBMedicos,
                                TBDatasAtendimento, TBAtendimentos};
  // The file is written under a name of this process and takes its final
  // name only when complete; both live only while the cycle runs.
  const std::filesystem::path ArquivoXML = MovementFilePath(TBPadrao.AsText("CGC"), hoje);
  const std::filesystem::path parcial =
      ArquivoXML.string() + "." + std::to_string(::getpid()) + ".tmp";
  struct DeleteWhenDone {
    const std::filesystem::path& path;
    const std::filesystem::path& partial;
    ~DeleteWhenDone() {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      std::filesystem::remove(path, ignored);
    }
  } delete_when_done{ArquivoXML, parcial};

  // The document goes to its file as it is assembled.
  const MovementDocumentSummary resumo =
      WriteMovementDocument(queries, cycle_day, DataInicial, DataFinal, parcial);
  report_.pairs = resumo.pairs;
  step_ = "file";
  const std::uintmax_t escritos = resumo.bytes;
  std::filesystem::rename(parcial, ArquivoXML);
  report_.document_bytes = static_cast<std::int64_t>(escritos);
  report_.remote_name = ArquivoXML.filename().string();
  loop_.ProcessMessages();

  try {
    step_ = "upload";
    std::error_code error;
    const std::uintmax_t tamanho = std::filesystem::file_size(ArquivoXML, error);
    if (error || tamanho != escritos) {
      throw Error("The movement file " + ArquivoXML.string() + " holds " +
                  (error ? std::string("nothing readable") : std::to_string(tamanho) + " bytes") +
                  ", not the " + std::to_string(escritos) + " bytes written: it was not uploaded.");
    }
    Heartbeat();
    if (EnviarFTP(ArquivoXML)) {
      step_ = "register";
      report_.register_number = RegistrarEnvio(DataInicial, DataFinal, ArquivoXML);
      report_.outcome = CycleOutcome::kExported;
    } else {
      MarkFailed("The upload of " + ArquivoXML.filename().string() + " failed.");
    }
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

std::int32_t TSrvVeltramonde::RegistrarEnvio(CalendarDay DataInicial, CalendarDay DataFinal,
                                             const std::filesystem::path& ArquivoXML) {
  CycleDayPlatform cycle_day(platform_, in_cycle_ ? hoje_ : platform_.Now().day);
  return veltramonde::RegistrarEnvio(Connquillamor, TBPadrao, TBVeltramonde, cycle_day, DataInicial,
                                     DataFinal, ArquivoXML);
}

}  // namespace veltramonde
