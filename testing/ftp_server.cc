/*
 * Runs a test FTP server through shell scripts and exchanges plain files with it in dir_: the port
 * and the command log are read from there, the upload faults are written there. The constructor
 * must have read a port before the server counts as running.
 */
#include "testing/ftp_server.h"

#include <fstream>
#include <string>

#include "testing/process.h"

namespace veltramonde::testing_support {

namespace fs = std::filesystem;

namespace {

std::string Script(const char* name) { return std::string(VT_FTP_SCRIPTS_DIR) + "/" + name; }

}  // namespace

FtpServer::FtpServer(Kind kind, const std::filesystem::path& tls_certificate,
                     const std::filesystem::path& data_tls_certificate)
    : kind_(kind), dir_("vt-ftp-server") {
  std::vector<std::string> argv = {Script("start-ftp-server.sh")};
  if (kind == kVsftpd) argv.push_back("--vsftpd");
  if (!tls_certificate.empty()) {
    argv.push_back("--tls");
    argv.push_back(HostPath(tls_certificate));
    // The data certificate counts only beside a control certificate; given alone, it is ignored.
    if (!data_tls_certificate.empty()) {
      argv.push_back("--data-tls");
      argv.push_back(HostPath(data_tls_certificate));
    }
  }
  argv.push_back(HostPath(dir_.Path()));
  const ProcessResult started = RunProcess(argv);
  start_output_ = started.output;
  // port_ is still 0 here, so Running() is false and start_output_ holds the reason.
  if (started.exit_code != 0) return;
  std::ifstream port_file(dir_.Path() / "port");
  if (!(port_file >> port_)) port_ = 0;
}

// The script runs before dir_ is destroyed, so it still finds the server's files.
FtpServer::~FtpServer() { RunProcess({Script("stop-ftp-server.sh"), HostPath(dir_.Path())}); }

void FtpServer::Clear() const {
  for (const auto& entry : fs::directory_iterator(Root())) fs::remove_all(entry.path());
}

void FtpServer::SetStoreFaults(const std::vector<std::string>& faults) const {
  const fs::path file = dir_.Path() / "store-faults";
  if (faults.empty()) {
    fs::remove(file);
    return;
  }
  // Whole or not at all: the server reads it at every upload.
  const fs::path temporary = dir_.Path() / "store-faults.new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& fault : faults) out << fault << "\n";
  }
  // The inner block has closed the stream by now, so the rename puts a fully written file in
  // place.
  fs::rename(temporary, file);
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> commands;
  std::ifstream in(dir_.Path() / "commands.log");
  const std::string marker = "FTP command: Client \"127.0.0.1\", \"";
  for (std::string line; std::getline(in, line);) {
    if (kind_ == kPyftpdlib) {
      commands.push_back(line);
    } else if (auto at = line.find(marker); at != std::string::npos) {
      std::string command = line.substr(at + marker.size());
      if (!command.empty() && command.back() == '"') command.pop_back();
      commands.push_back(command);
    }
  }
  return commands;
}

}  // namespace veltramonde::testing_support
