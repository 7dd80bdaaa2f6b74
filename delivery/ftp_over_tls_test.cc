// The upload over explicit TLS against real FTP servers on loopback
// (pyftpdlib requiring TLS on both connections), each with a certificate
// of the tests' own authority: good, expired, issued to another name,
// self-signed, from an unknown authority; and a server without TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "delivery/ftp_upload.h"
#include "testing/ftp_server.h"
#include "testing/process.h"
#include "testing/scoped_temp_dir.h"
#include "testing/test_authority.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using testing_support::FtpServer;
using testing_support::ReadBytes;
using testing_support::ScopedTempDir;
using testing_support::TestAuthority;
using testing_support::WriteBytes;

const std::string kPassword = "segredo";

// Whether some command of `commands` starts with `start`.
bool AnyStartsWith(const std::vector<std::string>& commands, const std::string& start) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.rfind(start, 0) == 0; });
}

class FtpOverTlsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestAuthority();
    plain_ = new FtpServer();
  }
  static void TearDownTestSuite() {
    for (auto& [name, server] : servers_) delete server;
    servers_.clear();
    delete plain_;
    delete authority_;
    plain_ = nullptr;
    authority_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(authority_->Made()) << "scripts/ftp/make-test-authority.sh failed:\n"
                                    << authority_->Output();
    ASSERT_TRUE(plain_->Running()) << plain_->StartOutput();
  }

  // The TLS server with the certificate `name` of the test authority,
  // started on first use.
  static FtpServer& Server(const std::string& name) {
    FtpServer*& server = servers_[name];
    if (server == nullptr) {
      server = new FtpServer(FtpServer::kPyftpdlib, authority_->Certificate(name));
    }
    EXPECT_TRUE(server->Running()) << "the TLS server with " << name << ".pem did not start:\n"
                                   << server->StartOutput();
    return *server;
  }

  // The account that may store on `server`, by the name its certificate
  // holds, TLS required and the test authority trusted alone.
  static FtpAccount Account(const FtpServer& server) {
    return {"localhost", server.Port(),     "veltramonde",
            kPassword,   FtpSecurity::kTls, authority_->Bundle()};
  }

  static inline TestAuthority* authority_ = nullptr;
  static inline FtpServer* plain_ = nullptr;
  static inline std::map<std::string, FtpServer*> servers_;
  ScopedTempDir local_dir_{"vt-ftp-tls-local"};
  const fs::path& local_ = local_dir_.Path();
};

TEST_F(FtpOverTlsTest, StoresTheSameBytesAsPlainFtpOverProtectedConnections) {
  // Larger than the blocks the file is read in; CR LF and LF lines, a
  // lone CR and bytes of the ANSI code page.
  std::string lines;
  while (lines.size() < 200 * 1024) lines += "<produto>" + std::to_string(lines.size()) + "\r\n";
  const std::string local = lines + "a\xE7\xE3o\num\rdois\n";
  const fs::path file = local_ / "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
  WriteBytes(file, local);
  FtpServer& tls = Server("good");
  const size_t before = tls.Commands().size();

  const FtpResult over_tls = UploadFile(Account(tls), file);
  const FtpResult plain = UploadFile({"127.0.0.1", plain_->Port(), "veltramonde", kPassword}, file);

  ASSERT_TRUE(over_tls.Done()) << over_tls.failure;
  ASSERT_TRUE(plain.Done()) << plain.failure;
  const std::string stored = ReadBytes(tls.Root() / file.filename());
  EXPECT_EQ(stored, lines + "a\xE7\xE3o\r\num\rdois\r\n");
  EXPECT_EQ(stored, ReadBytes(plain_->Root() / file.filename())) << "the same bytes as plain FTP";
  // AUTH TLS first; then everything over TLS, the data connection
  // protected before it opened (the server refuses it otherwise).
  std::vector<std::string> commands = tls.Commands();
  commands.erase(commands.begin(), commands.begin() + static_cast<long>(before));
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], "AUTH TLS");
  for (std::size_t i = 1; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].rfind("[TLS] ", 0), 0u) << commands[i];
  }
  const auto at = [&](const std::string& c) {
    return std::find(commands.begin(), commands.end(), c);
  };
  EXPECT_LT(at("[TLS] USER veltramonde"), at("[TLS] PBSZ 0"));
  EXPECT_LT(at("[TLS] PBSZ 0"), at("[TLS] PROT P"));
  EXPECT_LT(at("[TLS] PROT P"), at("[TLS] TYPE A"));
  EXPECT_LT(at("[TLS] TYPE A"), at("[TLS] STOR " + file.filename().string()));
  EXPECT_NE(at("[TLS] STOR " + file.filename().string()), commands.end());
  EXPECT_TRUE(over_tls.tls.established);
  EXPECT_FALSE(plain.tls.established);
}

TEST_F(FtpOverTlsTest, ALoginCheckTellsTheProtocolAndTheReceiversCertificate) {
  struct Case {
    const char* certificate;
    std::string expires;
    std::optional<CalendarDay> day;
  };
  const CalendarDay in_ten_days =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
      std::chrono::days(10);
  const Case cases[] = {
      {"good", "2049-12-31 23:59:59 UTC", MakeDay(2049, 12, 31)},
      {"expiring-soon", IsoDate(in_ten_days) + " 23:59:59 UTC", in_ten_days},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    const FtpResult login = CheckFtpLogin(Account(Server(c.certificate)));

    ASSERT_TRUE(login.Done()) << login.failure;
    EXPECT_TRUE(login.tls.established);
    EXPECT_TRUE(login.tls.version == "TLS 1.2" || login.tls.version == "TLS 1.3")
        << login.tls.version;
    EXPECT_NE(login.tls.subject.find("CN=localhost"), std::string::npos) << login.tls.subject;
    EXPECT_NE(login.tls.issuer.find("CN=Autoridade de testes Veltramonde"), std::string::npos)
        << login.tls.issuer;
    EXPECT_EQ(login.tls.expires, c.expires);
    EXPECT_EQ(login.tls.expiry_day, c.day);
  }
}

TEST_F(FtpOverTlsTest, ACertificateThatDoesNotPassFailsBeforeTheUserNameAndSaysWhy) {
  struct Case {
    const char* what;
    const char* certificate;
    bool bundle;  // the test authority as CertificadosFTP; else the system's store
    std::vector<std::string> expected;  // each in the description
  };
  const Case cases[] = {
      {"expired", "expired", true, {"certificate has expired"}},
      {"issued to another name",
       "wrong-name",
       true,
       {"certificate is issued to another name than HostFTP \"localhost\""}},
      {"self-signed", "self-signed", true, {"certificate is self-signed"}},
      {"from an authority not in the bundle",
       "untrusted",
       true,
       {"issued by an authority that is not among the certificate authorities of "
        "CertificadosFTP"}},
      {"from an authority not in the system's store",
       "good",
       false,
       {"issued by an authority that is not among this computer's trusted certificate "
        "authorities",
        "CertificadosFTP"}},
  };
  // Wine's Schannel checks no certificate of its own accord, as Windows'
  // does when libcurl leaves it the system's store: a technician checks that
  // case on Windows (docs/install-windows.md, what a technician checks by hand).
  const bool system_store_checked = !testing_support::RunsUnderWine();
  const fs::path file = local_ / "Movimentacao_recusada.xml";
  WriteBytes(file, "<x/>\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.bundle && !system_store_checked) {
      std::cout << "Not checked under Wine: " << c.what << "\n";
      continue;
    }
    FtpServer& server = Server(c.certificate);
    FtpAccount account = Account(server);
    if (!c.bundle) account.ca_bundle.clear();
    const size_t before = server.Commands().size();

    const FtpResult upload = UploadFile(account, file);
    const FtpResult check = CheckFtpLogin(account);

    EXPECT_EQ(upload.status, FtpStatus::kLoginFailed);
    EXPECT_EQ(check.status, FtpStatus::kLoginFailed);
    for (const std::string& failure : {upload.failure, check.failure}) {
      EXPECT_NE(failure.find("localhost:" + std::to_string(server.Port())), std::string::npos)
          << failure;
      for (const std::string& words : c.expected) {
        EXPECT_NE(failure.find(words), std::string::npos) << failure;
      }
      EXPECT_NE(failure.find("nothing was sent, not even the user name"), std::string::npos)
          << failure;
      EXPECT_EQ(failure.find(kPassword), std::string::npos) << failure;
    }
    std::vector<std::string> commands = server.Commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(before));
    EXPECT_EQ(commands, std::vector<std::string>({"AUTH TLS", "AUTH TLS"}))
        << "TLS asked for, and nothing else sent";
    EXPECT_FALSE(upload.tls.established);
    EXPECT_FALSE(fs::exists(server.Root() / file.filename()));
  }
}

// The control connection's certificate passes, the data connection's does
// not (a receiver whose data connections end elsewhere, or a man in the
// middle of those alone): no byte of the document is stored, and the
// failure says that the data connection's certificate failed and why, not
// that passive mode went wrong.
TEST_F(FtpOverTlsTest, ADataConnectionWhoseCertificateFailsSaysSo) {
  FtpServer server(FtpServer::kPyftpdlib, authority_->Certificate("good"),
                   authority_->Certificate("expired"));
  ASSERT_TRUE(server.Running()) << server.StartOutput();
  const fs::path file = local_ / "Movimentacao_dados.xml";
  WriteBytes(file, "<x/>\r\n");

  const FtpResult upload = UploadFile(Account(server), file);

  EXPECT_EQ(upload.status, FtpStatus::kStoreFailed);
  for (const char* words : {"the data connection's TLS failed",
                            "the receiver's TLS certificate has expired"}) {
    EXPECT_NE(upload.failure.find(words), std::string::npos) << upload.failure;
  }
  // libcurl's own words (a bad passive-mode reply) come only after, as detail.
  EXPECT_LT(upload.failure.find("the data connection's TLS failed"), upload.failure.find("PASV"))
      << upload.failure;
  EXPECT_FALSE(fs::exists(server.Root() / file.filename()) &&
               ReadBytes(server.Root() / file.filename()) == "<x/>\r\n");
}

TEST_F(FtpOverTlsTest, AReceiverWithoutTlsIsNeverSentTheAccountInClearText) {
  const fs::path file = local_ / "Movimentacao_sem_tls.xml";
  WriteBytes(file, "<x/>\r\n");
  FtpAccount account = Account(*plain_);
  const size_t before = plain_->Commands().size();

  const FtpResult upload = UploadFile(account, file);
  const FtpResult check = CheckFtpLogin(account);

  for (const FtpResult& result : {upload, check}) {
    EXPECT_EQ(result.status, FtpStatus::kLoginFailed);
    EXPECT_NE(result.failure.find("the receiver does not offer TLS"), std::string::npos)
        << result.failure;
    EXPECT_NE(result.failure.find("SegurancaFTP"), std::string::npos) << result.failure;
    EXPECT_NE(result.failure.find("nothing was sent, not even the user name"), std::string::npos)
        << result.failure;
  }
  std::vector<std::string> commands = plain_->Commands();
  commands.erase(commands.begin(), commands.begin() + static_cast<long>(before));
  EXPECT_FALSE(AnyStartsWith(commands, "USER")) << "the user name went in clear text";
  EXPECT_FALSE(AnyStartsWith(commands, "PASS")) << "the password went in clear text";
  EXPECT_FALSE(fs::exists(plain_->Root() / file.filename()));
}

TEST_F(FtpOverTlsTest, ARefusedLoginOverTlsIsALoginFailure) {
  FtpAccount account = Account(Server("good"));
  account.password = "Senha-Errada-123";

  const FtpResult check = CheckFtpLogin(account);

  EXPECT_EQ(check.status, FtpStatus::kLoginFailed);
  EXPECT_NE(check.failure.find("530"), std::string::npos) << check.failure;
  EXPECT_EQ(check.failure.find("TLS"), std::string::npos) << "TLS worked: " << check.failure;
  EXPECT_EQ(check.failure.find(account.password), std::string::npos) << check.failure;
  EXPECT_TRUE(check.tls.established);
}

TEST_F(FtpOverTlsTest, ABundleThatCannotServeSendsNothing) {
  struct Case {
    const char* what;
    fs::path bundle;
    std::string content;  // written unless empty
    std::string expected;
  };
  const Case cases[] = {
      {"missing", local_ / "nao-existe.pem", "", "cannot be read"},
      {"no certificate in it", local_ / "vazio.pem", "nada aqui\n", "holds no certificate"},
      {"a folder", local_, "", "cannot be read"},
  };
  FtpServer& server = Server("good");
  const size_t before = server.Commands().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.content.empty()) WriteBytes(c.bundle, c.content);
    FtpAccount account = Account(server);
    account.ca_bundle = c.bundle;

    const FtpResult check = CheckFtpLogin(account);

    EXPECT_EQ(check.status, FtpStatus::kLoginFailed);
    EXPECT_NE(check.failure.find("CertificadosFTP"), std::string::npos) << check.failure;
    EXPECT_NE(check.failure.find(c.expected), std::string::npos) << check.failure;
    EXPECT_NE(check.failure.find("nothing was sent"), std::string::npos) << check.failure;
  }
  EXPECT_EQ(server.Commands().size(), before) << "nothing reached the server";
}

}  // namespace
}  // namespace veltramonde
