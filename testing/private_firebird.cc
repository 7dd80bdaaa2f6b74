/*
 * Controls a Firebird server by running a script once per action. The object keeps only the port,
 * directory and password and passes them each time, so whether the server is up is not recorded
 * here.
 */
#include "testing/private_firebird.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/process.h"
#include "testing/unused_port.h"

namespace veltramonde::testdb {

PrivateFirebird::PrivateFirebird(int port, std::filesystem::path directory, std::string password)
    : port_(port != 0 ? port : testing_support::UnusedPort()),
      directory_(std::move(directory)),
      password_(std::move(password)) {}

PrivateFirebird::~PrivateFirebird() {
  // An exception leaving a destructor would end the program.
  try {
    Run("stop");
  } catch (const std::exception&) {
    // Nothing more can be done here; the next Start reports the problem.
  }
}

void PrivateFirebird::Start() { Run("start"); }

void PrivateFirebird::Kill() { Run("kill"); }

void PrivateFirebird::Stop() { Run("stop"); }

void PrivateFirebird::Freeze() { Run("freeze"); }

void PrivateFirebird::Thaw() { Run("thaw"); }

void PrivateFirebird::Restart() {
  Kill();
  Start();
}

std::string PrivateFirebird::DatabaseString(const std::filesystem::path& database) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + database.string();
}

void PrivateFirebird::Run(const char* action) {
  const std::string script = testing_support::HostPath(VT_PRIVATE_FIREBIRD_SCRIPT);
  const testing_support::ProcessResult result = testing_support::RunProcess(
      {"bash", script, action, std::to_string(port_), directory_.string(), password_});
  // Any nonzero code becomes an exception, so in Restart a failed Kill keeps Start from running.
  if (result.exit_code != 0) {
    throw std::runtime_error("the private Firebird server on port " + std::to_string(port_) +
                             " could not " + action + ": " + result.output);
  }
}

}  // namespace veltramonde::testdb
