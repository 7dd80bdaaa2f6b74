// One end-to-end scenario, read from a case file.
//
// A case file is a list of sections, each opened by a line "@@ name":
//
//   @@ about          what the scenario shows (free text)
//   @@ systems        the systems whose build the scenario runs against,
//                     of "debian" and "windows" (default: both); one that
//                     shows what only one system has (root and the
//                     service's user, file modes, symbolic links) names
//                     that one, and is skipped on the other
//   @@ clock          the local date and time the service runs at
//                     ("YYYY-MM-DD HH:MM:SS")
//   @@ command        the program's arguments (default "-once")
//   @@ exit-code      the exit code expected (default 0); several, separated
//                     by blanks: each run exits with one of them
//   @@ runs           run the command this many times, one after the other
//   @@ parallel       start the command this many times at once
//   @@ sequence       instead of clock, command and exit-code: runs one
//                     after the other, one a line,
//                     "CLOCK | FAULTS | COMMAND | EXIT CODES", where FAULTS
//                     is "-" or a list separated by ";" of how the
//                     receiver ends this run's uploads, one item per upload
//                     ("ok", "break-after N": it keeps N bytes and breaks
//                     the transfer, "fail-final": it takes the whole file,
//                     replies 451 and throws it away; see
//                     testing/ftp_server.h), and of at most one
//                     "kill-at CALL|PATH|TEXT|WHEN", which kills the program
//                     at that call (testing/posix/kill_at.cc; Debian only);
//                     a killed run's exit code is "killed"
//   @@ status-file    the status file Veltramonde.status put beside the
//                     service before the first run (an earlier cycle's)
//   @@ setup          what is put beside the service before it runs, one per
//                     line: "hold-lock" (this test holds the cycle lock
//                     while the command runs, as each system's build takes
//                     it), "settings-mode OCTAL", "mode NAME OCTAL" (of
//                     a file beside the service, such as the authority's
//                     certificate),
//                     "settings-is-directory", "log-is-directory" (the log
//                     cannot be written), "file NAME" (a file left by an
//                     earlier cycle, or the operator's), "folder NAME" (an
//                     empty folder), "link NAME TARGET"
//                     (a symbolic link planted in the service's folder),
//                     "folder-group GROUP" (the service's folder belongs to
//                     root and GROUP, mode 1770, as the package makes it),
//                     "hold-log-lock" (this test holds the log's lock file
//                     Veltramonde.log.lock while the command runs, as a
//                     member of the service's group could),
//                     "firebird-not-in-registry" (Windows: the registry
//                     names no Firebird instance, in either view, while
//                     the command runs;
//                     the test's client is then found only where the
//                     settings name it, and where they do not, Wine is
//                     not pointed at it at all: no WINEDLLPATH),
//                     "proxy-in-the-environment" (the program's
//                     environment names a stand-in HTTP proxy on loopback in
//                     every proxy variable; it must receive nothing)
//   @@ status         lines of regular expressions, each of which must match
//                     somewhere in the status file Veltramonde.status
//   @@ journal        the same for the journal entries (export format)
//   @@ output         lines of regular expressions, each of which must match
//                     somewhere in what the program printed
//   @@ whole-output   every line the program printed, in order: each line a
//                     regular expression that must match the whole line
//                     (a CR before its LF aside), and no other line
//   @@ terminal       (empty) the command runs with its standard output and
//                     error on a pseudo-terminal, through util-linux's
//                     "script"; the output is what the terminal showed, its
//                     lines ended by CR LF. Debian's alone: such a case
//                     names "debian" in "@@ systems"
//   @@ settings       the settings file "Tarvesk.ini" put beside the service;
//                     absent: the standard one (this computer is the server,
//                     the test database on the test server's port,
//                     SYSDBA's password first, the loopback FTP server)
//   @@ host           SQL run on a fresh host database after the schema
//   @@ document       the document expected on the FTP server (its text; the
//                     file holds it in Windows-1252 followed by CR LF);
//                     absent: nothing may be uploaded
//   @@ received NAME  the document the FTP server must hold under NAME;
//                     with these sections, it holds those names and no
//                     other
//   @@ written-file   the name of a file the command writes beside the
//                     service; it must hold the document (and nothing is
//                     uploaded)
//   @@ log            the messages of the log entries expected, one per line;
//                     a line "~ REGEX" matches a message by regular
//                     expression; absent or empty: no entry
//   @@ register       the register rows expected, one per line:
//                     SEQUENCIAL|DATAENVIO|HH:MM of HORAENVIO|PERIODOINICIAL|
//                     PERIODOFINAL|NOMEARQUIVO; absent or empty: none
//   @@ last-exported  the last-exported day expected afterwards ("" for NULL)
//   @@ kept           names set up by "file", "folder" or "link" that must
//                     be exactly as they were set up afterwards (a file
//                     holding what it held, a folder still empty, a link
//                     still a link to the same target); they
//                     are exempt from the check that no movement file or
//                     temporary file is left
//   @@ absent         names that must not exist afterwards, not even as a
//                     link
//   @@ owner          "NAME USER GROUP MODE" lines: the owner, group and mode
//                     (four octal digits) of a file afterwards
//   @@ receiver       an FTP receiver of the scenario's own, in place of
//                     the suite's: "plain" (plain FTP), or the name of the
//                     certificate it speaks FTP over TLS with, and
//                     requires, from a test authority of the scenario's own
//                     (scripts/ftp/make-test-authority.sh: good, expired,
//                     wrong-name, self-signed, untrusted, or expiring-soon,
//                     which ends two weeks after the day of "@@ clock");
//                     the authority's certificate is put beside the
//                     service as ${CA_BUNDLE}; the run of every scenario
//                     over TLS (VT_E2E_FTP_TLS) leaves such a scenario's
//                     settings as they are
//
// In every section ${DATABASE} stands for the test database's path,
// ${DATABASE_PORT} for the test database server's port (a settings file
// names it as [Veltramonde] PortaBanco), ${SYSDBA_PASSWORD} for SYSDBA's
// password there, ${FTP_PORT} for the FTP server's port, ${CA_BUNDLE}
// for the file name, beside the service, of the test authority's
// certificate (for CertificadosFTP), ${TEST_PROCESS_ID} for the process
// number of the test itself (which holds the locks of "hold-lock" and
// "hold-log-lock") and, for the Windows build, ${FIREBIRD_CLIENT} for the
// full Windows path of the tests' fbclient.dll (a settings file names it as
// [Veltramonde] ClienteFirebird). Lines starting with "#" before the first
// section are comments.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltramonde::e2e {

struct Scenario {
  std::string name;  // the case file's name without extension
  std::map<std::string, std::string> sections;

  bool Has(const std::string& section) const { return sections.count(section) != 0; }
  // The section's text, "" when absent.
  std::string Section(const std::string& section) const;
  // The section's non-empty lines.
  std::vector<std::string> Lines(const std::string& section) const;
};

// Reads a case file; throws std::runtime_error naming the file and line on
// a malformed one.
Scenario ReadScenario(const std::filesystem::path& file);

// Every case file (*.case) of `directory`, by name.
std::vector<std::filesystem::path> ScenarioFiles(const std::filesystem::path& directory);

// `text` with every "${KEY}" of `values` replaced.
std::string Expand(std::string text, const std::map<std::string, std::string>& values);

// The messages of the entries of a log file's text (decoded to UTF-8),
// in order, each without its time stamp.
std::vector<std::string> LogMessages(const std::string& log_text);

}  // namespace veltramonde::e2e
