#include "service/operator_commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/service_files.h"
#include "database/connection.h"
#include "database/host_queries.h"
#include "database/query.h"
#include "database/server_check.h"
#include "database/upload_register.h"
#include "delivery/ftp_upload.h"
#include "platform/file.h"
#include "platform/file_access.h"
#include "platform/service_user.h"
#include "service/cycle_steps.h"
#include "service/damaged_copies.h"
#include "service/export_period.h"
#include "service/movement_assembly.h"
#include "settings/connection_settings.h"
#include "settings/ftp_target.h"
#include "settings/settings_file.h"

namespace veltramonde {
namespace {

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

// What -check finds, step by step: what is broken (in the order found) and
// whether a cycle would skip the export.
struct CheckFindings {
  std::vector<std::string> broken;
  bool settings_unreadable = false;
  bool not_the_server = false;
  bool switch_off = false;
  bool nothing_to_export = false;
};

// Why the service's user cannot read the settings file `file`, when this
// process is root and the folder names that user (see
// platform/service_user.h): root reads anything, the service does not. None
// when it can, or when there is no other user to ask for. Tells on `out`
// when root's own cycles would be refused in the folder.
std::optional<std::string> WhyTheServiceUserCannotRead(const std::filesystem::path& directory,
                                                       const std::filesystem::path& file,
                                                       std::ostream& out, std::string& user) {
  try {
    const std::optional<std::string> service_user = FolderServiceUser(directory);
    if (!service_user) return std::nullopt;
    user = *service_user;
    return AnswerAsUser(user, [&file] { return WhySettingsFileUnreadable(file); });
  } catch (const ServiceUserUnknown& unknown) {
    out << "Cycles run by root here (-once, -run, -resend) are refused: " << unknown.what()
        << ".\n";
  } catch (const Error& error) {
    out << "Whether the service's user can read the settings file is not known: " << error.what()
        << "\n";
  }
  return std::nullopt;
}

// The settings file: where it is, whether it can be read (by this process,
// and by the service's user when root runs the check), whether everyone may
// read it, and the values a cycle connects with (passwords masked). Returns
// false when this process cannot read it: nothing else can be checked then.
bool CheckSettingsFile(const std::filesystem::path& directory, std::ostream& out,
                       CheckFindings& findings) {
  const std::filesystem::path settings = FindSettingsFile(directory);
  if (const std::optional<std::string> problem = WhySettingsFileUnreadable(settings)) {
    out << "Settings file: " << settings.string() << " exists but cannot be read (" << *problem
        << "): a cycle would fail at once, without using the defaults in its place.\n";
    findings.settings_unreadable = true;
    findings.broken.push_back("the settings file cannot be read");
    return false;
  }
  std::string user;
  if (const std::optional<std::string> problem =
          WhyTheServiceUserCannotRead(directory, settings, out, user)) {
    out << "Settings file: " << settings.string()
        << " exists but cannot be read by the service's user \"" << user << "\" (" << *problem
        << "): a cycle would fail at once. What follows is read as this user.\n";
    findings.settings_unreadable = true;
    findings.broken.push_back("the settings file cannot be read by the service's user");
  } else {
    out << "Settings file: " << settings.string()
        << (std::filesystem::exists(settings) ? "" : " (not found: the defaults apply)") << "\n";
  }
  if (const std::optional<std::string> how = EveryoneMayRead(settings)) {
    out << "  Warning: it holds the database passwords and everyone may read it (" << *how
        << "); make it readable only by its owner and the service's group: chmod o-r "
        << settings.string() << "\n";
  }
  // The server and the path as the cycle connects with them, defaults included.
  const ConnectionSettings connection_settings = ReadConnectionSettings(directory);
  out << "  Servidor         = " << Quoted(connection_settings.servidor) << "\n"
      << "  Caminho          = " << Quoted(connection_settings.caminho) << "\n"
      << "  SenhaPrincipal   = " << Masked(LerSenhaConexao(directory, "SenhaPrincipal")) << "\n"
      << "  SenhaAlternativa = " << Masked(LerSenhaConexao(directory, "SenhaAlternativa")) << "\n";
  return true;
}

// The files a cycle rewrites beside the executable: one that this user
// cannot replace would fail every cycle (one left by root, say).
void CheckServiceFiles(const std::filesystem::path& directory, std::ostream& out,
                       CheckFindings& findings) {
  for (const std::string_view name :
       {service_files::kStatus, service_files::kLog, service_files::kCycleLock,
        service_files::kDamagedCopies}) {
    const std::filesystem::path file = directory / name;
    if (const std::optional<std::string> why = WhyNotReplaceable(file)) {
      out << "File " << file.string() << ": a cycle of this user cannot rewrite it (" << *why
          << "); remove it, or run as its owner.\n";
      findings.broken.push_back(std::string(name) + " cannot be rewritten");
    }
  }
  try {
    for (const std::string& name : ReadDamagedCopies(directory / service_files::kDamagedCopies)) {
      out << "The receiver's copy of " << name
          << " may be damaged (an upload under that name broke): the next cycle uploads its "
             "registered days again under that name.\n";
    }
  } catch (const std::exception& error) {
    out << error.what() << "\n";
    findings.broken.push_back("the list of damaged copies cannot be read");
  }
}

// The server check, with what it compared.
void CheckServer(Platform& platform, std::ostream& out, CheckFindings& findings) {
  const ServerCheckDetails server_check = DescribeServerCheck(platform);
  const auto list = [](const std::vector<std::string>& addresses) {
    std::string text;
    for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
    return text.empty() ? std::string("none") : text;
  };
  out << "This computer: name " << Quoted(server_check.computer_name) << "\n"
      << "  addresses of its network interfaces: " << list(server_check.interface_addresses) << "\n"
      << "  addresses of its name: " << list(server_check.name_addresses) << "\n"
      << "Database server check: Servidor " << Quoted(server_check.servidor)
      << (server_check.is_server
              ? " is " + server_check.matched + ": this computer is the server"
              : " is neither localhost, 127.0.0.1, an address of this computer's network "
                "interfaces or of its name, nor its name: the export runs only on the database "
                "server")
      << "\n";
  findings.not_the_server = !server_check.is_server;
}

// The login with either password, each attempt told.
bool CheckDatabaseLogin(Connection& connection, const std::filesystem::path& directory,
                        std::ostream& out, CheckFindings& findings) {
  const DatabaseLogin login = ConnectWithEitherPassword(connection, directory);
  out << "Database " << Quoted(login.database) << ":\n";
  for (const PasswordAttempt& attempt : login.attempts) {
    out << "  " << attempt.key << ": "
        << (attempt.failure.empty() ? "logged in as SYSDBA" : "refused: " + attempt.failure)
        << "\n";
  }
  if (login.DatabaseFileUnusable()) {
    out << "  " << login.DatabaseFileAdvice() << " A cycle would log \"" << kConnectionFailedMessage
        << "\"\n";
    findings.broken.push_back("the Firebird server cannot open the database file");
  } else if (!login.LoggedIn()) {
    out << "  Neither password logs in: a cycle would log \"" << kConnectionFailedMessage << "\"\n";
    findings.broken.push_back("neither password logs in to the database");
  }
  return login.LoggedIn();
}

// What talks to what: the server's version and its database's structure, and
// the client library's version and file.
void CheckVersions(const Connection& connection, std::ostream& out) {
  out << "  server: " << Describe(connection.Server()) << "\n"
      << "  client: " << DescribeFirebirdClient() << "\n";
}

// The configuration row: the switch, the last exported day and the period
// a cycle started now would export.
ConfigurationRow CheckConfigurationRow(Query& padrao, CalendarDay today, std::ostream& out,
                                       CheckFindings& findings) {
  const ConfigurationRow row = ReadConfigurationRow(padrao);
  out << "Export switch VELTRAMONDEATIVAR: " << Quoted(row.export_switch)
      << (row.ExportSwitchedOn() ? " (on)" : " (off: only exactly \"Y\" switches the export on)")
      << "\n";
  findings.switch_off = !row.ExportSwitchedOn();
  out << "Last exported day: " << (row.last_exported ? IsoDate(*row.last_exported) : "none yet")
      << "\n";
  if (const std::optional<std::string> problem = LastExportedDayProblem(row, today)) {
    out << "  " << *problem << "\n";
    findings.broken.push_back("the last exported day is not before today");
  }
  const ExportPeriod period = ExportPeriodFor(row.last_exported, today);
  if (period.Empty()) {
    out << "Next period: none (every whole day up to yesterday is exported)\n";
  } else {
    out << "Next period: " << IsoDate(period.first) << " to " << IsoDate(period.last) << "\n";
  }
  findings.nothing_to_export = period.Empty();
  return row;
}

// Reads, as a cycle would, the movement of the first day of the next period
// (yesterday when there is nothing to export) and the upload register: every
// statement of the cycle that reads, through the cycle's own assembly, into
// a scratch file that is removed afterwards. A server whose values cannot be
// read fails here with the message a cycle would log.
void CheckReading(HostReadQueries& queries, Query& register_rows, const ConfigurationRow& row,
                  CalendarDay today, std::ostream& out, CheckFindings& findings) {
  const ExportPeriod period = ExportPeriodFor(row.last_exported, today);
  const CalendarDay day = period.Empty() ? today - std::chrono::days{1} : period.first;
  out << "Reading the movement of " << IsoDate(day) << " as a cycle would: ";
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / "Veltramonde-check.xml";
  std::optional<TemporaryFile> temporary;
  try {
    register_rows.Open();
    register_rows.Close();
    temporary.emplace(CreateTemporaryBeside(scratch));
    temporary->file.Close();
    const MovementDocumentSummary summary =
        WriteMovementDocument(queries.ForAssembly(), today, day, day, temporary->path);
    RemoveRegularFile(temporary->path);
    out << "read " << summary.pairs << (summary.pairs == 1 ? " product" : " products") << " and "
        << summary.days << (summary.days == 1 ? " day" : " days") << " of attendances\n";
  } catch (const std::exception& error) {
    if (temporary) RemoveRegularFile(temporary->path);
    out << "failed:\n  " << error.what() << "\n";
    findings.broken.push_back("the movement cannot be read");
  }
}

// Everything the register step of a cycle does before it writes, for the
// period `CheckReading` read: how the configuration row is identified, the
// number the register row would get, and both writes prepared on the server
// with their values. Nothing is written and the generator does not move.
void CheckRegistering(Connection& connection, Query& padrao, Query& register_rows,
                      const ConfigurationRow& row, const DateTime& now, std::ostream& out,
                      CheckFindings& findings) {
  const ExportPeriod period = ExportPeriodFor(row.last_exported, now.day);
  const CalendarDay first = period.Empty() ? now.day - std::chrono::days{1} : period.first;
  const CalendarDay last = period.Empty() ? first : period.last;
  out << "Registering an upload as a cycle would: ";
  try {
    const std::int32_t number = CheckRegistration(connection, padrao, register_rows, now, first,
                                                  last, MovementFileName(row.cgc, now.day));
    out << "row " << number << " of VELTRAMONDE and the last exported day " << IsoDate(last)
        << " (prepared, not written)\n";
  } catch (const std::exception& error) {
    out << "failed:\n  " << error.what() << "\n";
    findings.broken.push_back("an upload cannot be registered");
  }
}

// The path as UTF-8 text.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// How the upload is protected, as the settings ask.
std::string DescribeFtpSecurity(const FtpAccount& account) {
  if (account.security != FtpSecurity::kTls) {
    return "off (SegurancaFTP=" + std::string(FtpSecurityName(account.security)) +
           "): the FTP account and the movement cross the network in clear text";
  }
  return "required (SegurancaFTP=" + std::string(FtpSecurityName(account.security)) +
         "); the receiver's certificate is checked against " +
         (account.ca_bundle.empty() ? std::string("this computer's trusted certificate authorities")
                                    : "the certificate authorities of CertificadosFTP " +
                                          Quoted(Utf8(account.ca_bundle)) + " alone") +
         " and its name against HostFTP";
}

// A receiver's certificate that expires within this many days (a month) is
// warned of.
constexpr int kCertificateWarningDays = 30;

// What the login learnt of the protection: the protocol, the receiver's
// certificate, and a warning when that certificate expires within a month.
void DescribeTlsSession(const TlsSession& tls, CalendarDay today, std::ostream& out) {
  out << "  TLS session: " << (tls.version.empty() ? "version not told" : tls.version) << "\n"
      << "  Receiver's certificate: subject " << Quoted(tls.subject) << ", issuer "
      << Quoted(tls.issuer) << ", expires " << (tls.expires.empty() ? "(not told)" : tls.expires)
      << "\n";
  if (!tls.expiry_day) return;
  const int days_left = static_cast<int>((*tls.expiry_day - today).count());
  if (days_left <= kCertificateWarningDays) {
    out << "  Warning: the receiver's certificate expires on " << IsoDate(*tls.expiry_day)
        << (days_left > 1    ? ", in " + std::to_string(days_left) + " days"
            : days_left == 1 ? ", tomorrow"
                             : ", today")
        << ": from then on every upload fails until the receiver's operator renews it.\n";
  }
}

// The FTP login with the configuration row's account, and its protection.
void CheckFtp(const std::filesystem::path& directory, const ConfigurationRow& row,
              CalendarDay today, std::ostream& out, CheckFindings& findings) {
  FtpAccount account;
  try {
    account = FtpAccountFor(directory, row);
  } catch (const Error& error) {
    out << "FTP settings: " << error.what() << "\n";
    findings.broken.push_back("the FTP settings are not valid");
    return;
  }
  out << "FTP login as " << Quoted(account.user) << " (password " << Masked(account.password)
      << ") at " << account.host << ":" << account.port << ": ";
  const FtpResult login = CheckFtpLogin(account);
  if (login.Done()) {
    out << "succeeded\n";
  } else {
    out << "failed: " << login.failure << "\n";
    findings.broken.push_back("the FTP login fails");
  }
  out << "  TLS: " << DescribeFtpSecurity(account) << "\n";
  if (!account.ca_bundle.empty()) {
    if (const std::optional<std::string> how = EveryoneMayChange(account.ca_bundle)) {
      out << "  Warning: everyone may change the certificate authorities of CertificadosFTP ("
          << *how << "): whoever does decides which receiver gets the FTP password and the "
          << "movement; let only root write the file and its folder\n";
    }
  }
  if (login.tls.established) DescribeTlsSession(login.tls, today, out);
}

// The verdict and the exit code. Unreadable settings come first: what else
// was found rests on defaults. Then a computer that is not the server, or a
// switch that is off, skips the export whatever else holds; a cycle on the
// server would otherwise fail at the first broken part.
ExitStatus CheckVerdict(const CheckFindings& findings, std::ostream& out) {
  if (findings.settings_unreadable) {
    out << "A cycle now would fail: " << findings.broken.front() << ".\n";
    return kExitFailure;
  }
  if (findings.not_the_server || findings.switch_off) {
    out << "A cycle now would not export: "
        << (findings.not_the_server ? "this computer is not the database server"
                                    : "the export switch is off")
        << ".\n";
    return kExitSkipped;
  }
  if (!findings.broken.empty()) {
    out << "A cycle now would fail: ";
    for (std::size_t i = 0; i < findings.broken.size(); ++i) {
      out << (i ? "; " : "") << findings.broken[i];
    }
    out << ".\n";
    return kExitFailure;
  }
  if (findings.nothing_to_export) {
    out << "Everything works; there is nothing to export yet (a cycle now would not upload).\n";
    return kExitSuccess;
  }
  out << "A cycle now would export and upload the period above.\n";
  return kExitSuccess;
}

// Connects with either password, or throws Error for the operator.
void ConnectOrThrow(Connection& connection, const std::filesystem::path& directory) {
  const DatabaseLogin login = ConnectWithEitherPassword(connection, directory);
  if (login.LoggedIn()) return;
  std::string failures;
  for (const PasswordAttempt& attempt : login.attempts) {
    failures += "\n" + attempt.key + ": " + attempt.failure;
  }
  throw Error("Cannot connect to the database " + login.database +
              " with either password:" + failures);
}

}  // namespace

ExitStatus RunCheckCommand(Platform& platform, std::ostream& out) {
  const std::filesystem::path directory = platform.ExecutableDirectory();
  CheckFindings findings;
  if (!CheckSettingsFile(directory, out, findings)) return CheckVerdict(findings, out);
  CheckServiceFiles(directory, out, findings);
  CheckServer(platform, out, findings);
  Connection connection(platform);
  HostReadQueries queries(connection);
  Query register_rows(connection, kSqlTBVeltramonde);
  if (CheckDatabaseLogin(connection, directory, out, findings)) {
    CheckVersions(connection, out);
    const CalendarDay today = platform.Now().day;
    const ConfigurationRow row = CheckConfigurationRow(queries.TBPadrao, today, out, findings);
    CheckReading(queries, register_rows, row, today, out, findings);
    CheckRegistering(connection, queries.TBPadrao, register_rows, row, platform.Now(), out,
                     findings);
    CheckFtp(directory, row, today, out, findings);
    register_rows.Close();
    queries.CloseAll();
    connection.Disconnect();
  }
  return CheckVerdict(findings, out);
}

void RunExportCommand(Platform& platform, CalendarDay first, CalendarDay last,
                      const std::filesystem::path& file, const AssemblyObserver& observer) {
  if (last < first) {
    throw Error("The period " + IsoDate(first) + " to " + IsoDate(last) +
                " is empty: the first day must not come after the last.");
  }
  const FileKind kind = KindOf(file);
  if (kind != FileKind::kAbsent && kind != FileKind::kRegular) {
    throw Error("\"" + file.string() + "\" is " + KindName(kind) +
                ", not a regular file: it was left as it is. Give the path of a new file, or of "
                "a regular file to replace.");
  }
  // Declared before the queries, so that they close before it disconnects.
  Connection connection(platform);
  HostReadQueries queries(connection);
  ConnectOrThrow(connection, platform.ExecutableDirectory());
  queries.TBPadrao.Open();
  // The document takes the file's name only when complete.
  TemporaryFile temporary = CreateTemporaryBeside(file);
  try {
    temporary.file.Close();
    WriteMovementDocument(queries.ForAssembly(), platform.Now().day, first, last, temporary.path,
                          observer);
    ReplaceByRename(temporary.path, file);
  } catch (...) {
    RemoveRegularFile(temporary.path);
    throw;
  }
}

}  // namespace veltramonde
