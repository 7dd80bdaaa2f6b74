// A private Firebird server that a test may kill, freeze and restart, for
// the service's behaviour when its database server goes away or hangs. It is
// started by scripts/firebird-private.sh, run as a program of the machine
// (a Linux program also for the Windows build's tests under Wine), on a
// port of its own. With SYSDBA's password of the test server it serves
// database files that the test server created (see test_database.h), as
// long as the test server does not hold them at the same moment: create and
// fill a database there first, then attach to it only through this server.
//
// Every method throws std::runtime_error with the script's message on
// failure.
#pragma once

#include <filesystem>
#include <string>

namespace veltramonde::testdb {

class PrivateFirebird {
 public:
  // A server on `port` (a free one when 0) whose files live in `directory`
  // (a path of the machine that runs the script), SYSDBA's password
  // `password`. Nothing is started yet.
  PrivateFirebird(int port, std::filesystem::path directory, std::string password);
  // Stops the server when it runs.
  ~PrivateFirebird();

  PrivateFirebird(const PrivateFirebird&) = delete;
  PrivateFirebird& operator=(const PrivateFirebird&) = delete;

  // Starts the server (nothing when it runs) and returns once it accepts
  // attachments.
  void Start();
  // Kills the server with SIGKILL, as a crash or a power cut would: its
  // clients' attachments break.
  void Kill();
  // Ends the server (SIGTERM, then SIGKILL).
  void Stop();
  // Kill, then Start.
  void Restart();
  // Freezes the server with SIGSTOP, as a hung server: its clients'
  // connections stay open but nothing answers them. Thaw (SIGCONT) lets it go
  // on; Stop and Kill end a frozen server too.
  void Freeze();
  void Thaw();

  int Port() const { return port_; }
  // Where its files are: root/, lock/, data/, pid (the running server's
  // process id), server.log.
  const std::filesystem::path& Directory() const { return directory_; }
  // "127.0.0.1/<port>:<database>".
  std::string DatabaseString(const std::filesystem::path& database) const;

 private:
  void Run(const char* action);

  int port_;
  std::filesystem::path directory_;
  std::string password_;
};

}  // namespace veltramonde::testdb
