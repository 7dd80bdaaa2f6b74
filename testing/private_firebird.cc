#include "testing/private_firebird.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>

#include "testing/test_database.h"

namespace veltramonde::testdb {

PrivateFirebird::PrivateFirebird(int port, std::filesystem::path directory)
    : port_(port), directory_(std::move(directory)) {
  if (directory_.empty()) directory_ = TestDataDirectory() / ("private-" + std::to_string(port));
}

PrivateFirebird::~PrivateFirebird() {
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
  const std::string script = std::string(VT_SOURCE_DIR) + "/scripts/firebird-private.sh";
  const std::string command = "bash " + ShellQuote(script) + " " + action + " " +
                              std::to_string(port_) + " " + ShellQuote(directory_.string()) +
                              " 2>&1 </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + script);
  std::string output;
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the private Firebird server on port " + std::to_string(port_) +
                             " could not " + action + ": " + output);
  }
}

}  // namespace veltramonde::testdb
