// FtpServer: a test FTP server on 127.0.0.1 for one test suite, started and
// stopped by the project's scripts (scripts/ftp), in a fresh directory of
// its own that goes with it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scoped_temp_dir.h"

namespace veltramonde::testing_support {

class FtpServer {
 public:
  // pyftpdlib with the accounts veltramonde/segredo (may store) and
  // leitor/leitura (may only read), or vsftpd with vtftpteste/segredo
  // (needs root). See scripts/ftp/start-ftp-server.sh.
  enum Kind { kPyftpdlib, kVsftpd };

  // Starts the server; Running() tells whether it did. With a
  // `tls_certificate` (a PEM file of certificate and key, as TestAuthority
  // makes them) the pyftpdlib server speaks FTP over explicit TLS and
  // requires it on the control and the data connections; Commands() then
  // shows each command that came over TLS as "[TLS] " and the command.
  // With a `data_tls_certificate` too, the data connections present that
  // one instead.
  explicit FtpServer(Kind kind = kPyftpdlib, const std::filesystem::path& tls_certificate = {},
                     const std::filesystem::path& data_tls_certificate = {});
  ~FtpServer();  // Stops the server and removes its directory.
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool Running() const { return port_ != 0; }
  Kind kind() const { return kind_; }
  long Port() const { return port_; }
  // What the start script said when the server did not start.
  const std::string& StartOutput() const { return start_output_; }

  // The login directory: uploaded files land here.
  std::filesystem::path Root() const { return dir_.Path() / "root"; }
  // Removes everything that was uploaded.
  void Clear() const;

  // How the next uploads end, one line per upload, in order (pyftpdlib
  // only; see scripts/ftp/ftp_server.py): "ok", "break-after N" (the
  // receiver keeps N bytes, then breaks the transfer), "fail-final" (it
  // takes the whole file, then replies 451 and throws it away); a line
  // "always ..." applies to every upload. Empty: every upload is stored.
  void SetStoreFaults(const std::vector<std::string>& faults) const;

  // The FTP commands the server received, one per element (vsftpd's log
  // lines reduced to the command), passwords hidden.
  std::vector<std::string> Commands() const;

 private:
  Kind kind_;
  ScopedTempDir dir_;
  long port_ = 0;
  std::string start_output_;
};

}  // namespace veltramonde::testing_support
