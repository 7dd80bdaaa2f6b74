// The steps that an export cycle and the operator's commands share: the
// seven read queries, connecting with either password, reading the
// configuration row, the check of the last exported day and the FTP account.
// Written once, so that "-check", "-export" and "-resend" do exactly what a
// cycle does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "database/connection.h"
#include "database/query.h"
#include "delivery/ftp_upload.h"
#include "service/movement_assembly.h"

namespace veltramonde {

// The user every connection logs in as.
inline constexpr char kDatabaseUser[] = "SYSDBA";

// The log entry of a cycle whose connection both passwords failed to make.
inline constexpr char kConnectionFailedMessage[] = "Falha na conexão com o banco de dados!!!";

// The seven read queries of a cycle on one connection, each with the host
// system's statement (database/host_queries.h). Declare before nothing that
// outlives `connection`.
struct HostReadQueries {
  explicit HostReadQueries(Connection& connection);
  HostReadQueries(const HostReadQueries&) = delete;
  HostReadQueries& operator=(const HostReadQueries&) = delete;

  // The queries as the movement assembly reads them.
  MovementQueries ForAssembly();

  // Closes all seven (TBPadrao first); every one is closed also when an
  // earlier one fails, and the first failure is raised at the end.
  void CloseAll();

  Query TBPadrao;
  Query TBDatas;
  Query TBVendas;
  Query TBCompras;
  Query TBAtendimentos;
  Query TBMedicos;
  Query TBDatasAtendimento;
};

// One password tried: its settings key and why it was refused ("" when it
// logged in).
struct PasswordAttempt {
  std::string key;  // "SenhaPrincipal" or "SenhaAlternativa"
  std::string failure;
  // The server could not open the database file: the password was not the
  // cause (see DatabaseError::IsDatabaseFileUnusable).
  bool database_file_unusable = false;
};

struct DatabaseLogin {
  std::string database;  // the connection's database string, as tried
  std::vector<PasswordAttempt> attempts;

  bool LoggedIn() const { return !attempts.empty() && attempts.back().failure.empty(); }
  // Whether the login failed because the server could not open the
  // database file, whatever the password.
  bool DatabaseFileUnusable() const {
    return !attempts.empty() && attempts.back().database_file_unusable;
  }
  // What a technician is told then: the file, and that the Firebird
  // server's own account must be able to read and write it.
  std::string DatabaseFileAdvice() const;
  // The cycle's log entry for a login that failed: the connection failure
  // message, then each password's reason on a line of its own (never a
  // password).
  std::string FailureEntry() const;
};

// Connects `connection` as SYSDBA with the settings of `directory`: the
// primary password (SenhaPrincipal), then, when that is refused, the
// fallback one (SenhaAlternativa). A server that does not answer is not
// asked again with the other password. Never throws for a refused login:
// the result says which password logged in, or why each failed.
DatabaseLogin ConnectWithEitherPassword(Connection& connection,
                                        const std::filesystem::path& directory);

// What a cycle reads of the host system's configuration row.
struct ConfigurationRow {
  std::string export_switch;                 // VELTRAMONDEATIVAR
  std::optional<CalendarDay> last_exported;  // VELTRAMONDEDATABASE; none when NULL
  std::string cgc;                           // the store's tax number
  std::string ftp_user, ftp_password;        // the receiver's account

  // The export runs only when the switch is exactly "Y".
  bool ExportSwitchedOn() const { return export_switch == "Y"; }
};

// Opens TBPadrao (left open on its first row, which the register step
// relies on) and reads the configuration row. A table without rows reads as
// empty texts and no last exported day.
ConfigurationRow ReadConfigurationRow(Query& TBPadrao);

// Why nothing can be exported when the last exported day is today or later
// (a clock that ran ahead when it was set, say): both dates and what to do.
// None when the last exported day is before today or not set.
std::optional<std::string> LastExportedDayProblem(const ConfigurationRow& row, CalendarDay today);

// The name of the movement file a cycle on `today` writes beside the
// program and uploads: the prefix, the digits of the pharmacy's tax number
// `cgc` and the day.
std::string MovementFileName(const std::string& cgc, CalendarDay today);

// The receiver's account: host, port and protection (TLS, CA bundle) from
// the settings file of `directory`, user and password from the
// configuration row. Throws Error, naming the setting, for a setting that
// is not valid.
FtpAccount FtpAccountFor(const std::filesystem::path& directory, const ConfigurationRow& row);

}  // namespace veltramonde
