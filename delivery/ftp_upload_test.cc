#include "delivery/ftp_upload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "testing/ftp_server.h"
#include "testing/scoped_temp_dir.h"
#include "testing/unused_port.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using testing_support::FtpServer;
using testing_support::ReadBytes;
using testing_support::ScopedTempDir;
using testing_support::WriteBytes;

// The account of `server` that may store files.
FtpAccount Writer(const FtpServer& server) {
  return {"127.0.0.1", server.Port(),
          server.kind() == FtpServer::kVsftpd ? "vtftpteste" : "veltramonde", "segredo"};
}

class FtpUploadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pyftpdlib_ = new FtpServer(FtpServer::kPyftpdlib);
    if (geteuid() == 0) vsftpd_ = new FtpServer(FtpServer::kVsftpd);
  }
  static void TearDownTestSuite() {
    delete pyftpdlib_;
    delete vsftpd_;
    pyftpdlib_ = vsftpd_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(pyftpdlib_->Running()) << "scripts/ftp/start-ftp-server.sh failed:\n"
                                       << pyftpdlib_->StartOutput();
  }

  // The server of that kind; skips the test when vsftpd cannot run here.
  FtpServer& Server(FtpServer::Kind kind) {
    if (kind == FtpServer::kPyftpdlib) return *pyftpdlib_;
    if (vsftpd_ == nullptr) {
      ADD_FAILURE() << "vsftpd needs root";
      return *pyftpdlib_;
    }
    EXPECT_TRUE(vsftpd_->Running()) << "scripts/ftp/start-ftp-server.sh --vsftpd failed:\n"
                                    << vsftpd_->StartOutput();
    return *vsftpd_;
  }

  bool Upload(const FtpAccount& account, const fs::path& file) {
    return UploadFile(account, file, [this](const std::string& text) { log_.push_back(text); });
  }

  static inline FtpServer* pyftpdlib_ = nullptr;
  static inline FtpServer* vsftpd_ = nullptr;
  ScopedTempDir local_dir_{"vt-ftp-local"};
  const fs::path& local_ = local_dir_.Path();
  std::vector<std::string> log_;
};

TEST_F(FtpUploadTest, StoresEveryLineWithOneCrLfAndOtherBytesUnchanged) {
  struct Case {
    const char* what;
    FtpServer::Kind server;
    std::string local;
    std::string stored;
  };
  const Case cases[] = {
      {"CR LF lines, vsftpd", FtpServer::kVsftpd, "<a>linha 1</a>\r\n<b>a\xE7\xE3o</b>\r\n",
       "<a>linha 1</a>\r\n<b>a\xE7\xE3o</b>\r\n"},
      {"CR LF lines, pyftpdlib", FtpServer::kPyftpdlib, "<a>1</a>\r\n<b>\xE9</b>\r\n",
       "<a>1</a>\r\n<b>\xE9</b>\r\n"},
      {"LF lines", FtpServer::kVsftpd, "um\ndois\n", "um\r\ndois\r\n"},
      {"no line end, lone CR kept", FtpServer::kVsftpd, "x\ry", "x\ry"},
      {"empty file", FtpServer::kVsftpd, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtpServer& server = Server(c.server);
    const std::string name = "Movimentacao_Veltramonde_" + std::to_string(++n) + ".xml";
    const fs::path file = local_ / "sub" / "dir" / name;
    WriteBytes(file, c.local);

    EXPECT_TRUE(Upload(Writer(server), file));

    EXPECT_EQ(ReadBytes(server.Root() / name), c.stored);
    EXPECT_EQ(ReadBytes(file), c.local) << "the local file is left as it was";
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(FtpUploadTest, SendsTypeAThenStoresUnderTheBareNameInTheLoginDirectory) {
  for (FtpServer::Kind kind : {FtpServer::kPyftpdlib, FtpServer::kVsftpd}) {
    FtpServer& server = Server(kind);
    const fs::path file = local_ / "a" / "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
    WriteBytes(file, "<x/>\r\n");
    const size_t before = server.Commands().size();

    ASSERT_TRUE(Upload(Writer(server), file));

    std::vector<std::string> commands = server.Commands();
    commands.erase(commands.begin(), commands.begin() + before);
    const auto type_a = std::find(commands.begin(), commands.end(), "TYPE A");
    const auto stor = std::find(commands.begin(), commands.end(),
                                "STOR Movimentacao_Veltramonde_001112220001332024-03-06.xml");
    EXPECT_NE(type_a, commands.end());
    EXPECT_NE(stor, commands.end());
    EXPECT_LT(type_a, stor);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("USER ", 0) == 0; }),
              1)
        << "login and transfer share one connection";
    for (const std::string& c : commands) {
      EXPECT_NE(c.rfind("CWD", 0), 0u) << c;
      EXPECT_NE(c.rfind("MKD", 0), 0u) << c;
    }
  }
}

TEST_F(FtpUploadTest, NameCharactersCannotChangeTheCommandsSent) {
  // ";type=i" would switch a URL to binary type; "%41" would decode to "A".
  const std::string name = "Movimenta\xC3\xA7\xC3\xA3o 50%41;type=i#?.xml";
  const fs::path file = local_ / name;
  WriteBytes(file, "a\r\nb\r\n");

  EXPECT_TRUE(Upload(Writer(*pyftpdlib_), file));

  EXPECT_EQ(ReadBytes(pyftpdlib_->Root() / name), "a\r\nb\r\n");
}

TEST_F(FtpUploadTest, FailedConnectionOrLoginGivesFalseAndOneLogEntry) {
  const std::string password = "Senha-Secreta-123";
  struct Case {
    const char* what;
    FtpAccount account;
    std::string expected_in_log;
  };
  const long pyftpdlib = pyftpdlib_->Port();
  const long nothing = testing_support::UnusedPort();
  const Case cases[] = {
      {"wrong password", {"127.0.0.1", pyftpdlib, "veltramonde", password}, "530"},
      {"unknown user", {"127.0.0.1", pyftpdlib, "ninguem", password}, "530"},
      {"empty user and password", {"127.0.0.1", pyftpdlib, "", ""}, "curl error"},
      {"nothing listening", {"127.0.0.1", nothing, "veltramonde", password}, "curl error 7"},
      {"unknown host", {"nao-existe.invalid", 21, "veltramonde", password}, "curl error 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    const fs::path file = local_ / "Movimentacao_recusada.xml";
    WriteBytes(file, "<x/>\r\n");

    EXPECT_FALSE(Upload(c.account, file));

    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find(c.account.host + ":" + std::to_string(c.account.port)),
              std::string::npos)
        << log_[0];
    EXPECT_NE(log_[0].find(c.expected_in_log), std::string::npos) << log_[0];
    EXPECT_EQ(log_[0].find(password), std::string::npos) << log_[0];
    EXPECT_FALSE(fs::exists(pyftpdlib_->Root() / "Movimentacao_recusada.xml"));
  }
}

TEST_F(FtpUploadTest, EmptyCredentialsAreStillSent) {
  const size_t before = pyftpdlib_->Commands().size();
  const fs::path file = local_ / "vazio.xml";
  WriteBytes(file, "<x/>\r\n");

  EXPECT_FALSE(Upload({"127.0.0.1", pyftpdlib_->Port(), "", ""}, file));

  std::vector<std::string> commands = pyftpdlib_->Commands();
  ASSERT_GT(commands.size(), before);
  EXPECT_EQ(commands[before], "USER ") << "an empty user name, not a default one";
}

TEST_F(FtpUploadTest, FileRefusedAfterLoginGivesFalseAndNoLogEntry) {
  const fs::path file = local_ / "somente_leitura.xml";
  WriteBytes(file, "<x/>\r\n");

  EXPECT_FALSE(Upload({"127.0.0.1", pyftpdlib_->Port(), "leitor", "leitura"}, file));

  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(fs::exists(pyftpdlib_->Root() / "somente_leitura.xml"));
}

TEST_F(FtpUploadTest, UnusableInputThrowsBeforeConnecting) {
  WriteBytes(local_ / "ok.xml", "<x/>\r\n");
  const FtpAccount good = Writer(*pyftpdlib_);
  FtpAccount bad_host = good;
  bad_host.host = "127.0.0.1/x@evil";
  FtpAccount bad_port = good;
  bad_port.port = 70000;
  struct Case {
    const char* what;
    FtpAccount account;
    fs::path file;
  };
  const Case cases[] = {
      {"missing file", good, local_ / "nao_existe.xml"},
      {"a directory, no file name", good, fs::path(local_.string() + "/")},
      {"control character in the name", good, local_ / "a\r\nDELE b.xml"},
      {"host that is no host name", bad_host, local_ / "ok.xml"},
      {"port out of range", bad_port, local_ / "ok.xml"},
  };
  const size_t before = pyftpdlib_->Commands().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(Upload(c.account, c.file), Error);
  }
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(pyftpdlib_->Commands().size(), before) << "nothing was sent";
}

}  // namespace
}  // namespace veltramonde
