/*
 * Holds the steps of a cycle that deal with the database and the delivery target: logging in,
 * reading the configuration row, judging the last exported day, and naming the file and its FTP
 * account. The configuration row, once read, feeds the steps after it, so the login and that read
 * come first. A failed login is returned as a list of attempts, from which the log entry is built.
 */
#include "service/cycle_steps.h"

#include <exception>

#include "database/connection_params.h"
#include "database/host_queries.h"
#include "document/formatting.h"
#include "settings/connection_settings.h"
#include "settings/ftp_target.h"

namespace veltramonde {

HostReadQueries::HostReadQueries(Connection& connection)
    : TBPadrao(connection, kSqlTBPadrao),
      TBDatas(connection, kSqlTBDatas),
      TBVendas(connection, kSqlTBVendas),
      TBCompras(connection, kSqlTBCompras),
      TBAtendimentos(connection, kSqlTBAtendimentos),
      TBMedicos(connection, kSqlTBMedicos),
      TBDatasAtendimento(connection, kSqlTBDatasAtendimento) {}

// The order is the one MovementQueries expects and differs from the constructor's: TBAtendimentos
// comes last here.
MovementQueries HostReadQueries::ForAssembly() {
  return {TBPadrao, TBDatas, TBVendas, TBCompras, TBMedicos, TBDatasAtendimento, TBAtendimentos};
}

void HostReadQueries::CloseAll() {
  std::exception_ptr failure;
  for (Query* query : {&TBPadrao, &TBDatasAtendimento, &TBDatas, &TBVendas, &TBCompras,
                       &TBAtendimentos, &TBMedicos}) {
    try {
      query->Close();
    } catch (...) {
      // One query that fails to close must not keep the others open, so the loop goes on and only
      // the first failure is thrown again at the end.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::string DatabaseLogin::FailureEntry() const {
  std::string entry = kConnectionFailedMessage;
  for (const PasswordAttempt& attempt : attempts) {
    std::string reason = attempt.failure;
    for (char& c : reason) {
      // Keeps each attempt on one line of the entry, as line breaks separate the attempts.
      if (c == '\r' || c == '\n') c = ' ';
    }
    entry += "\r\n" + attempt.key + ": " + reason;
  }
  if (DatabaseFileUnusable()) entry += "\r\n" + DatabaseFileAdvice();
  return entry;
}

std::string DatabaseLogin::DatabaseFileAdvice() const {
  return "The Firebird server cannot open the database file " + database +
         " (not the password's fault); the server's reason is above. Check that Caminho names "
         "the file, and that the server's own account (on Debian, \"firebird\") may read and "
         "write the file and its folder: on Debian, keep the database in "
         "/var/lib/firebird/<version>/data, not in the service's folder, and not as a file "
         "copied there by root.";
}

// A refused connection is recorded and not thrown, so the caller must look at the result. An error
// while loading the parameters or the password is outside the try and does reach the caller.
DatabaseLogin ConnectWithEitherPassword(Connection& connection,
                                        const std::filesystem::path& directory) {
  DatabaseLogin login;
  for (const char* key : {"SenhaPrincipal", "SenhaAlternativa"}) {
    // Runs before each attempt, so that the new parameters are set on a closed connection.
    connection.Disconnect();
    CarregarParametrosConexao(connection, directory, kDatabaseUser,
                              LerSenhaConexao(directory, key));
    // Taken before connecting, so that the advice can name the database file when the connection
    // fails.
    login.database = connection.DatabaseString();
    try {
      connection.Connect();
      // An empty failure text marks the attempt that got in; it is the last in the list, after a
      // refused SenhaPrincipal if there was one.
      login.attempts.push_back({key, ""});
      return login;
    } catch (const std::exception& error) {
      // The primary password is tried first by design; its refusal is no
      // failure as long as the fallback password gets in.
      const auto* database_error = dynamic_cast<const DatabaseError*>(&error);
      const bool file_unusable =
          database_error != nullptr && database_error->IsDatabaseFileUnusable();
      login.attempts.push_back({key, error.what(), file_unusable});
      // A server that does not answer would not answer the other password
      // either, nor opens a file it cannot read for it; trying again only
      // delays the failure.
      if (file_unusable || dynamic_cast<const ServerNotAnswering*>(&error) != nullptr) break;
    } catch (...) {
      // Nothing is known about this failure, so it does not end the loop: the other password is
      // still tried.
      login.attempts.push_back({key, "unknown error"});
    }
  }
  return login;
}

// Opens the query and leaves it open; HostReadQueries::CloseAll closes it with the others.
ConfigurationRow ReadConfigurationRow(Query& TBPadrao) {
  TBPadrao.Open();
  ConfigurationRow row;
  row.export_switch = TBPadrao.AsText("VELTRAMONDEATIVAR");
  // The date is read only when the field has text, so an empty one leaves last_exported unset,
  // which LastExportedDayProblem accepts.
  if (!TBPadrao.AsText("VELTRAMONDEDATABASE").empty()) {
    row.last_exported = TBPadrao.AsDateTime("VELTRAMONDEDATABASE").day;
  }
  row.cgc = TBPadrao.AsText("CGC");
  row.ftp_user = TBPadrao.AsText("VELTRAMONDEUSUARIOFTP");
  row.ftp_password = TBPadrao.AsText("VELTRAMONDESENHAFTP");
  return row;
}

std::optional<std::string> LastExportedDayProblem(const ConfigurationRow& row, CalendarDay today) {
  // Today itself is already a problem: if today is the 10th, a last exported day of the 9th passes
  // and the 10th does not.
  if (!row.last_exported || *row.last_exported < today) return std::nullopt;
  return "The last exported day (PADRAO.VELTRAMONDEDATABASE) is " + IsoDate(*row.last_exported) +
         ", not before today, " + IsoDate(today) +
         ": no movement is exported until that day has passed. If the computer's clock was "
         "wrong when it was set, set VELTRAMONDEDATABASE back to the last day really delivered.";
}

// The name depends only on the cgc and the day, so a second file made on the same day gets the
// same name.
std::string MovementFileName(const std::string& cgc, CalendarDay today) {
  return "Movimentacao_Veltramonde_" + ExtraiNumero(cgc) + IsoDate(today) + ".xml";
}

// Joins two sources: host, port, security and CA bundle come from the settings in the directory,
// user and password from the database row.
FtpAccount FtpAccountFor(const std::filesystem::path& directory, const ConfigurationRow& row) {
  const FtpTarget target = ReadFtpTarget(directory);
  return {target.host,      target.port,     row.ftp_user,
          row.ftp_password, target.security, target.ca_bundle};
}

}  // namespace veltramonde
