/*
 * Runs UploadFile and CheckFtpLogin against live FTP servers on this machine and judges them by
 * the stored bytes, the received command lines and the returned FtpResult. Two servers are started
 * once and shared by the tests of the fixture, so their command logs keep growing and a test notes
 * the log's length before it acts. Failures that a normal server does not produce on demand come
 * from a scripted server that runs on its own thread, or from faults set on the shared one. The
 * last part, built outside Windows, binds a notification socket and measures the gaps between
 * heartbeats during a stalled transfer.
 */
#include "delivery/ftp_upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "testing/environment.h"
#include "testing/ftp_server.h"
#include "testing/loopback_socket.h"
#include "testing/process.h"
#include "testing/scoped_temp_dir.h"
#include "testing/stand_in_proxy.h"
#include "testing/unused_port.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using testing_support::FtpServer;
using testing_support::LoopbackSocket;
using testing_support::ReadBytes;
using testing_support::ScopedTempDir;
using testing_support::WriteBytes;

// The path of the UTF-8 file name `name` (std::filesystem::path would read a
// std::string in the ANSI code page on Windows).
fs::path Utf8Name(const std::string& name) {
  // Each byte of `name` becomes one char8_t, and a path built from a u8string is read as UTF-8 on
  // every platform, so accented test names mean the same file everywhere.
  return fs::path(std::u8string(name.begin(), name.end()));
}

// The account of `server` that may store files.
FtpAccount Writer(const FtpServer& server) {
  // The fields follow the order of FtpAccount: host, port, user, password. The two left out keep
  // their defaults, so these uploads use plain FTP and no CA bundle.
  return {"127.0.0.1", server.Port(),
          server.kind() == FtpServer::kVsftpd ? "vtftpteste" : "veltramonde", "segredo"};
}

// Starting a server is done once for the suite, while the local directory is new for each test
// because gtest builds a new fixture object each time. Files and log entries left on a server by
// one test are therefore still there for the next, unless a test clears them.
class FtpUploadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pyftpdlib_ = new FtpServer(FtpServer::kPyftpdlib);
    // vsftpd is started only for root. Otherwise the pointer stays null, and Server() is the place
    // that deals with it.
    if (testing_support::HostUserIsRoot()) vsftpd_ = new FtpServer(FtpServer::kVsftpd);
  }
  static void TearDownTestSuite() {
    delete pyftpdlib_;
    delete vsftpd_;
    // The pointers are static and outlive the suite, so they are reset in case the suite is set up
    // again in the same process.
    pyftpdlib_ = vsftpd_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use pyftpdlib_
    // without checking it again.
    ASSERT_TRUE(pyftpdlib_->Running()) << "scripts/ftp/start-ftp-server.sh failed:\n"
                                       << pyftpdlib_->StartOutput();
  }

  // The server of that kind; skips the test when vsftpd cannot run here.
  FtpServer& Server(FtpServer::Kind kind) {
    if (kind == FtpServer::kPyftpdlib) return *pyftpdlib_;
    if (vsftpd_ == nullptr) {
      // ADD_FAILURE marks the test as failed but does not leave the function, and a reference has
      // to be returned. The test then runs on against pyftpdlib, so its remaining checks still
      // report something useful.
      ADD_FAILURE() << "vsftpd needs root";
      return *pyftpdlib_;
    }
    EXPECT_TRUE(vsftpd_->Running()) << "scripts/ftp/start-ftp-server.sh --vsftpd failed:\n"
                                    << vsftpd_->StartOutput();
    return *vsftpd_;
  }

  static inline FtpServer* pyftpdlib_ = nullptr;
  static inline FtpServer* vsftpd_ = nullptr;
  ScopedTempDir local_dir_{"vt-ftp-local"};
  // A reference into local_dir_, which must stay declared above it: members are initialised in the
  // order of declaration, and the directory has to exist before Path() is called.
  const fs::path& local_ = local_dir_.Path();
};

TEST_F(FtpUploadTest, StoresEveryLineWithOneCrLfAndOtherBytesUnchanged) {
  struct Case {
    const char* what;
    FtpServer::Kind server;
    std::string local;
    std::string stored;
  };
  // Larger than the blocks the file is read in, with CR LF falling across
  // their ends.
  std::string large;
  while (large.size() < 200 * 1024) large += "<produto>" + std::to_string(large.size()) + "\r\n";
  // The CRs in `large` occur only in its line ends, so erasing them gives the same text with LF
  // ends. Both forms must arrive as `large`, which shows that a CR is added where it is missing
  // and not doubled where it is present.
  std::string large_lf = large;
  std::erase(large_lf, '\r');
  const Case cases[] = {
      {"CR LF lines across read blocks", FtpServer::kPyftpdlib, large, large},
      {"LF lines across read blocks", FtpServer::kVsftpd, large_lf, large},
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
    // The counter gives each case its own remote name. A case whose upload stored nothing would
    // otherwise read the file of the case before it.
    const std::string name = "Movimentacao_Veltramonde_" + std::to_string(++n) + ".xml";
    const fs::path file = local_ / "sub" / "dir" / name;
    WriteBytes(file, c.local);

    const FtpResult result = UploadFile(Writer(server), file);
    EXPECT_EQ(result.status, FtpStatus::kDone) << result.failure;

    EXPECT_EQ(ReadBytes(server.Root() / name), c.stored);
    EXPECT_EQ(ReadBytes(file), c.local) << "the local file is left as it was";
    EXPECT_EQ(result.failure, "");
  }
}

TEST_F(FtpUploadTest, SendsTypeAThenStoresUnderTheBareNameInTheLoginDirectory) {
  for (FtpServer::Kind kind : {FtpServer::kPyftpdlib, FtpServer::kVsftpd}) {
    FtpServer& server = Server(kind);
    const fs::path file = local_ / "a" / "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
    WriteBytes(file, "<x/>\r\n");
    const size_t before = server.Commands().size();

    const FtpResult result = UploadFile(Writer(server), file);
    ASSERT_EQ(result.status, FtpStatus::kDone) << result.failure;

    std::vector<std::string> commands = server.Commands();
    // Drops what earlier tests sent, so the searches and the count of USER lines below see this
    // upload alone.
    commands.erase(commands.begin(), commands.begin() + before);
    const auto type_a = std::find(commands.begin(), commands.end(), "TYPE A");
    const auto stor = std::find(commands.begin(), commands.end(),
                                "STOR Movimentacao_Veltramonde_001112220001332024-03-06.xml");
    // Both finds are checked before the order is compared: if STOR were missing, `stor` would be
    // the end iterator and any found TYPE A would still come before it.
    EXPECT_NE(type_a, commands.end());
    EXPECT_NE(stor, commands.end());
    EXPECT_LT(type_a, stor);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("USER ", 0) == 0; }),
              1)
        << "login and transfer share one connection";
    for (const std::string& c : commands) {
      // rfind with start 0 can match only at the beginning, so this is a prefix test. CWD with any
      // argument is caught, while the same letters later in a line are not.
      EXPECT_NE(c.rfind("CWD", 0), 0u) << c;
      EXPECT_NE(c.rfind("MKD", 0), 0u) << c;
    }
  }
}

// A proxy named by the environment (a technician's shell, a unit, the
// system's environment on Windows) is never used: the account and the
// document go to the receiver itself, and nothing at all to the proxy,
// which would otherwise get them over HTTP and answer 502.
TEST_F(FtpUploadTest, AProxyInTheEnvironmentIsNeverUsed) {
  testing_support::StandInProxy proxy;
  testing_support::ScopedEnvironment environment;
  for (const std::string& entry : proxy.EnvironmentEntries()) {
    const size_t equals = entry.find('=');
    // Splits at the first "=", so a value that holds further "=" signs stays whole.
    environment.Set(entry.substr(0, equals), entry.substr(equals + 1));
  }
  // An exception list inherited from the shell could name 127.0.0.1. libcurl would then pass the
  // proxy by for that reason, and the test would succeed without having shown anything. Both
  // spellings are removed because libcurl reads both.
  environment.Unset("no_proxy");
  environment.Unset("NO_PROXY");
  FtpServer& server = Server(FtpServer::kPyftpdlib);
  const fs::path file = local_ / "Movimentacao_Veltramonde_001112220001332024-03-07.xml";
  WriteBytes(file, "<x/>\n");

  const FtpResult login = CheckFtpLogin(Writer(server));
  EXPECT_EQ(login.status, FtpStatus::kDone) << login.failure;
  const FtpResult upload = UploadFile(Writer(server), file);
  ASSERT_EQ(upload.status, FtpStatus::kDone) << upload.failure;

  EXPECT_EQ(ReadBytes(server.Root() / file.filename()), "<x/>\r\n");
  EXPECT_EQ(proxy.Connections(), 0u) << proxy.Received();
}

TEST_F(FtpUploadTest, NameCharactersCannotChangeTheCommandsSent) {
  // ";type=i" would switch a URL to binary type; "%41" would decode to "A";
  // "?" would start a query (Windows file names cannot hold it, so that name
  // is tried only where the local file can be made).
  for (const std::string name : {"Movimenta\xC3\xA7\xC3\xA3o 50%41;type=i#.xml",
                                 "Movimenta\xC3\xA7\xC3\xA3o 50%41;type=i#?.xml"}) {
    SCOPED_TRACE(name);
    const fs::path file = local_ / Utf8Name(name);
    try {
      WriteBytes(file, "a\r\nb\r\n");
    } catch (const std::runtime_error&) {
      // The system refused to create this name, so there is nothing to upload and the case is left
      // out without a failure.
      continue;
    }

    const FtpResult result = UploadFile(Writer(*pyftpdlib_), file);
    EXPECT_EQ(result.status, FtpStatus::kDone) << result.failure;

    EXPECT_EQ(ReadBytes(pyftpdlib_->Root() / Utf8Name(name)), "a\r\nb\r\n");
  }
}

TEST_F(FtpUploadTest, AFailedConnectionOrLoginIsALoginFailureNamingTheServer) {
  const std::string password = "Senha-Secreta-123";
  struct Case {
    const char* what;
    FtpAccount account;
    std::string expected_in_failure;
  };
  const long pyftpdlib = pyftpdlib_->Port();
  // Gives the "nothing listening" case a port where the connection is refused, which libcurl
  // reports as error 7. The "unknown host" case relies on the reserved top-level domain .invalid,
  // which does not resolve and gives error 6.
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
    const fs::path file = local_ / "Movimentacao_recusada.xml";
    WriteBytes(file, "<x/>\r\n");

    const FtpResult result = UploadFile(c.account, file);

    EXPECT_EQ(result.status, FtpStatus::kLoginFailed);
    ASSERT_FALSE(result.failure.empty());
    // The description must hold host and port joined by a colon, for example
    // "nao-existe.invalid:21", even when no connection was made.
    EXPECT_NE(result.failure.find(c.account.host + ":" + std::to_string(c.account.port)),
              std::string::npos)
        << result.failure;
    EXPECT_NE(result.failure.find(c.expected_in_failure), std::string::npos) << result.failure;
    EXPECT_EQ(result.failure.find(password), std::string::npos) << result.failure;
    EXPECT_FALSE(fs::exists(pyftpdlib_->Root() / "Movimentacao_recusada.xml"));
  }
}

TEST_F(FtpUploadTest, EmptyCredentialsAreStillSent) {
  const size_t before = pyftpdlib_->Commands().size();
  const fs::path file = local_ / "vazio.xml";
  WriteBytes(file, "<x/>\r\n");

  const FtpResult result = UploadFile({"127.0.0.1", pyftpdlib_->Port(), "", ""}, file);

  EXPECT_EQ(result.status, FtpStatus::kLoginFailed);

  std::vector<std::string> commands = pyftpdlib_->Commands();
  ASSERT_GT(commands.size(), before);
  // `before` is the index of the first line this upload sent, and the assertion above keeps that
  // index within the vector. The expected text ends in a space because the command is sent with an
  // empty argument. Without a user name set, libcurl would log in as "anonymous".
  EXPECT_EQ(commands[before], "USER ") << "an empty user name, not a default one";
}

// The account "leitor" can log in but may not store, so the refusal comes at STOR. The status must
// tell this case from a refused login, since the server answers with an error in both.
TEST_F(FtpUploadTest, AFileRefusedAfterLoginIsAStoreFailureWithTheServersReply) {
  const fs::path file = local_ / "arquivo_recusado.xml";
  WriteBytes(file, "<x/>\r\n");

  const FtpResult result = UploadFile({"127.0.0.1", pyftpdlib_->Port(), "leitor", "leitura"}, file);

  EXPECT_EQ(result.status, FtpStatus::kStoreFailed);
  ASSERT_FALSE(result.failure.empty());
  EXPECT_NE(result.failure.find("\"arquivo_recusado.xml\""), std::string::npos) << result.failure;
  EXPECT_NE(result.failure.find("127.0.0.1:" + std::to_string(pyftpdlib_->Port())),
            std::string::npos)
      << result.failure;
  EXPECT_NE(result.failure.find("550"), std::string::npos)
      << "the server's reply: " << result.failure;
  EXPECT_EQ(result.failure.find("leitura"), std::string::npos) << result.failure;
  EXPECT_FALSE(fs::exists(pyftpdlib_->Root() / "arquivo_recusado.xml"));
}

// FTP commands end at a line break, so a password "segredo\r\nDELE vitima.xml" written out as it
// stands would reach the server as two commands. The cases put such a break, or a NUL, into the
// password, the user name and the host name in turn, and expect a refusal before anything is sent.
TEST_F(FtpUploadTest, LineBreaksAndNulsInTheAccountSendNoCommandOfTheirOwn) {
  const FtpAccount good = Writer(*pyftpdlib_);
  const std::string injected = "DELE vitima.xml";
  struct Case {
    const char* what;
    FtpAccount account;
  };
  const Case cases[] = {
      {"CR LF in the password",
       {good.host, good.port, good.user, good.password + "\r\n" + injected}},
      {"LF in the password", {good.host, good.port, good.user, good.password + "\n" + injected}},
      {"CR in the password", {good.host, good.port, good.user, good.password + "\r" + injected}},
      {"NUL in the password",
       {good.host, good.port, good.user, good.password + std::string(1, '\0') + injected}},
      {"CR LF in the user name",
       {good.host, good.port, good.user + "\r\nPASS " + good.password + "\r\n" + injected,
        good.password}},
      {"CR LF in the host name",
       {good.host + "\r\n" + injected, good.port, good.user, good.password}},
  };
  // A file for the injected DELE to hit. Finding it still there after each case shows that the
  // command had no effect, beside the unchanged length of the command log.
  WriteBytes(pyftpdlib_->Root() / "vitima.xml", "<importante/>\r\n");
  WriteBytes(local_ / "Movimentacao_injecao.xml", "<x/>\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = pyftpdlib_->Commands().size();

    const FtpResult result = UploadFile(c.account, local_ / "Movimentacao_injecao.xml");
    const FtpResult login = CheckFtpLogin(c.account);

    EXPECT_EQ(result.status, FtpStatus::kLoginFailed);
    EXPECT_EQ(login.status, FtpStatus::kLoginFailed);
    ASSERT_FALSE(result.failure.empty());
    for (const std::string& failure : {result.failure, login.failure}) {
      EXPECT_EQ(failure.find(injected), std::string::npos) << failure;
      EXPECT_EQ(failure.find(good.password), std::string::npos) << failure;
    }
    EXPECT_EQ(pyftpdlib_->Commands().size(), before) << "nothing reached the server";
    EXPECT_TRUE(fs::exists(pyftpdlib_->Root() / "vitima.xml"));
    EXPECT_FALSE(fs::exists(pyftpdlib_->Root() / "Movimentacao_injecao.xml"));
  }
}

TEST_F(FtpUploadTest, AShortPasswordLeavesTheMessageWhole) {
  // A wrong password "0": the address and the numbers of the message stay.
  WriteBytes(local_ / "x.xml", "<x/>\r\n");
  const FtpResult result =
      UploadFile({"127.0.0.1", pyftpdlib_->Port(), "veltramonde", "0"}, local_ / "x.xml");
  EXPECT_EQ(result.status, FtpStatus::kLoginFailed);
  ASSERT_FALSE(result.failure.empty());
  EXPECT_NE(result.failure.find("127.0.0.1:" + std::to_string(pyftpdlib_->Port())),
            std::string::npos)
      << result.failure;
  EXPECT_NE(result.failure.find("530"), std::string::npos) << result.failure;
  EXPECT_EQ(result.failure.find('*'), std::string::npos) << result.failure;
}

TEST_F(FtpUploadTest, UnusableInputFailsBeforeConnecting) {
  WriteBytes(local_ / "ok.xml", "<x/>\r\n");
  const FtpAccount good = Writer(*pyftpdlib_);
  FtpAccount bad_host = good;
  bad_host.host = "127.0.0.1/x@evil";
  FtpAccount bad_port = good;
  // Above 65535, the highest TCP port.
  bad_port.port = 70000;
  struct Case {
    const char* what;
    FtpAccount account;
    fs::path file;
    FtpStatus status;
  };
  // The expected status follows the part that is unusable: a bad file gives kStoreFailed although
  // no login took place, and a bad account gives kLoginFailed. Joining `local_` with "" leaves a
  // path that ends in a separator, so its bare name is empty.
  const Case cases[] = {
      {"missing file", good, local_ / "nao_existe.xml", FtpStatus::kStoreFailed},
      {"a directory, no file name", good, local_ / "", FtpStatus::kStoreFailed},
      {"control character in the name", good, local_ / "a\r\nDELE b.xml", FtpStatus::kStoreFailed},
      {"host that is no host name", bad_host, local_ / "ok.xml", FtpStatus::kLoginFailed},
      {"port out of range", bad_port, local_ / "ok.xml", FtpStatus::kLoginFailed},
  };
  const size_t before = pyftpdlib_->Commands().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FtpResult result = UploadFile(c.account, c.file);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.failure.empty());
  }
  EXPECT_EQ(pyftpdlib_->Commands().size(), before) << "nothing was sent";
}

// A small FTP server on 127.0.0.1 that plays a script, for what no real
// server does on demand: echo the password in its reply, fail a transfer
// after taking the data, or die in the middle of one. It serves one
// connection at a time and keeps each command line exactly as received.
class ScriptedFtpServer {
 public:
  // kStall reads nothing of the data for `stall`, then all of it: the
  // sender's data waits in the socket buffers meanwhile.
  enum class Transfer { kStore, kFailAfterData, kDieMidway, kStall };
  // The defaults describe a server that accepts the login and stores the file, so a test names
  // just the field it changes. failure_reply is sent only with kFailAfterData, and `stall` is used
  // only with kStall.
  struct Script {
    std::string pass_reply = "230 Login successful.";
    Transfer transfer = Transfer::kStore;
    std::string failure_reply = "451 Transfer aborted: no space left on the device.";
    std::chrono::milliseconds stall{0};
  };

  explicit ScriptedFtpServer(Script script)
      : script_(std::move(script)), listener_(LoopbackSocket::Listen()), port_(listener_.Port()) {
    // The socket is already listening and the port is known when the thread starts, so a client
    // may connect as soon as the constructor returns. The thread starts in the body, after the
    // members it uses have been initialised.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedFtpServer() {
    // The flag must be set before the join. The waiting loops look at it at least every 50 ms, and
    // the thread has to be finished before the members it uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  ScriptedFtpServer(const ScriptedFtpServer&) = delete;
  ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

  long port() const { return port_; }
  // Every command line received, its CR LF removed.
  std::vector<std::string> Lines() {
    // The server thread may still be adding lines, so the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  size_t bytes_received() const { return bytes_received_; }

 private:
  // Waits for a connection on `listener` while the server runs.
  LoopbackSocket Accept(const LoopbackSocket& listener) {
    while (!stop_) {
      if (listener.WaitReadable(std::chrono::milliseconds(50))) return listener.Accept();
    }
    // Reached when the server is stopping. The caller receives a socket that is not open and has
    // to test IsOpen() before using it.
    return {};
  }

  static void Send(const LoopbackSocket& socket, const std::string& reply) {
    socket.Send(reply + "\r\n");
  }

  void Serve() {
    while (!stop_) {
      const LoopbackSocket control = Accept(listener_);
      if (control.IsOpen()) Converse(control);
    }
  }

  void Converse(const LoopbackSocket& control) {
    Send(control, "220 Scripted test server ready.");
    // TCP does not keep line borders, so received bytes gather here until a CR LF is found. From
    // "USER a\r\nPA" the line "USER a" is taken, and "PA" waits for the next bytes.
    std::string pending;
    LoopbackSocket data_listener;
    char buffer[4096];
    while (!stop_) {
      const size_t end = pending.find("\r\n");
      if (end == std::string::npos) {
        // The short wait returns to the loop condition when nothing arrives, so a silent client
        // cannot keep the thread alive after stop_ is set.
        if (!control.WaitReadable(std::chrono::milliseconds(50))) continue;
        const long n = control.Receive(buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(line);
      }
      // For a line without a space find gives npos, and substr then returns the whole line, so
      // "QUIT" is recognised as well as "USER name".
      const std::string command = line.substr(0, line.find(' '));
      if (command == "USER") {
        Send(control, "331 Please specify the password.");
      } else if (command == "PASS") {
        Send(control, script_.pass_reply);
      } else if (command == "PWD") {
        Send(control, "257 \"/\" is the current directory.");
      } else if (command == "TYPE") {
        Send(control, "200 Switching to ASCII mode.");
      } else if (command == "EPSV") {
        // A new listener for each transfer, opened before its port is announced so that the client
        // can connect at once. The reply carries only the port between the bars; the client uses
        // the address of the control connection.
        data_listener = LoopbackSocket::Listen();
        Send(control, "229 Entering Extended Passive Mode (|||" +
                          std::to_string(data_listener.Port()) + "|)");
      } else if (command == "STOR" && data_listener.IsOpen()) {
        // A STOR without an earlier EPSV has no open listener and falls through to the 502 reply.
        Send(control, "150 Ok to send data.");
        const bool die = script_.transfer == Transfer::kDieMidway;
        {
          const LoopbackSocket data = Accept(data_listener);
          if (script_.transfer == Transfer::kStall) std::this_thread::sleep_for(script_.stall);
          // IsOpen() is tested first because Accept returns a closed socket when the server is
          // stopping. The bytes are counted and discarded. Receive giving 0 or less ends the loop,
          // which is how the normal end of the file is seen, since FTP marks it by closing the
          // data connection.
          for (long n; data.IsOpen() && (n = data.Receive(buffer, sizeof buffer)) > 0;) {
            bytes_received_ += static_cast<size_t>(n);
            if (die) break;
          }
        }
        // Leaves the conversation without a final reply, after one block of data at the most. The
        // client has sent part of the file and never learns of a completed store.
        if (die) break;
        Send(control, script_.transfer == Transfer::kFailAfterData ? script_.failure_reply
                                                                   : "226 Transfer complete.");
      } else if (command == "QUIT") {
        Send(control, "221 Goodbye.");
        break;
      } else {
        Send(control, "502 Command not implemented.");
      }
    }
  }

  Script script_;
  LoopbackSocket listener_;
  long port_ = 0;
  // Atomic, as is the byte count below: the test's thread and the server's thread both use them
  // without taking the mutex, which guards lines_ alone.
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> bytes_received_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST_F(FtpUploadTest, ABrokenTransferIsAStoreFailureWithTheServersReply) {
  struct Case {
    const char* what;
    ScriptedFtpServer::Transfer transfer;
    std::string expected_in_failure;
  };
  const Case cases[] = {
      {"the server refuses the data it took", ScriptedFtpServer::Transfer::kFailAfterData,
       "last server reply: \"451 Transfer aborted: no space left on the device.\""},
      {"the server dies in the middle", ScriptedFtpServer::Transfer::kDieMidway, "curl error"},
  };
  // Large enough that the transfer is still running when the server dies.
  const fs::path file = local_ / "Movimentacao_Veltramonde_interrompida.xml";
  // 8 MiB, that is 8388608 bytes, without any line end.
  WriteBytes(file, std::string(8 << 20, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFtpServer server({.transfer = c.transfer});

    const FtpResult result =
        UploadFile({"127.0.0.1", server.port(), "veltramonde", "segredo"}, file);

    EXPECT_EQ(result.status, FtpStatus::kStoreFailed);
    EXPECT_GT(server.bytes_received(), 0u) << "the transfer had begun";
    ASSERT_FALSE(result.failure.empty());
    EXPECT_NE(result.failure.find("\"Movimentacao_Veltramonde_interrompida.xml\""),
              std::string::npos)
        << result.failure;
    EXPECT_NE(result.failure.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos)
        << result.failure;
    EXPECT_NE(result.failure.find(c.expected_in_failure), std::string::npos) << result.failure;
    EXPECT_EQ(result.failure.find("segredo"), std::string::npos) << result.failure;
  }
}

// The receiver breaks the upload at several offsets, from none of the
// bytes to all of them, or takes it whole and fails at its final reply:
// every one is a failed store (never done), whatever the receiver is left
// holding under the name, which the cycle must then take as damaged.
TEST_F(FtpUploadTest, AReceiverThatBreaksTheUploadAnywhereIsAFailedStore) {
  std::string document;
  for (int line = 0; document.size() < 5000; ++line) {
    document +=
        "<produto><data>20240305</data><codigo>" + std::to_string(line) + "</codigo></produto>\r\n";
  }
  const fs::path file = local_ / "Movimentacao_Veltramonde_quebrada.xml";
  WriteBytes(file, document);
  // Every line already ends in CR LF, so the bytes on the wire equal the bytes of the file and the
  // offsets can be taken from its size. A break after size - 1 loses just the last LF; a break
  // after `size` delivers everything and must still count as failed.
  const std::uintmax_t size = document.size();
  struct Case {
    std::string fault;
    bool receiver_keeps;  // the file stays at the receiver, cut to `kept` bytes
    std::uintmax_t kept;
  };
  const Case cases[] = {
      {"break-after 0", true, 0},
      {"break-after 1", true, 1},
      {"break-after 300", true, 300},
      {"break-after " + std::to_string(size - 1), true, size - 1},
      {"break-after " + std::to_string(size), true, size},
      {"fail-final", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    pyftpdlib_->Clear();
    // An older file under the same name makes the outcome visible: after "break-after 0" it must
    // be empty rather than still hold this text, and after "fail-final" it must be gone.
    WriteBytes(pyftpdlib_->Root() / file.filename(), "the earlier upload of this name\r\n");
    pyftpdlib_->SetStoreFaults({c.fault});

    const FtpResult result = UploadFile(Writer(*pyftpdlib_), file);

    EXPECT_EQ(result.status, FtpStatus::kStoreFailed);
    ASSERT_FALSE(result.failure.empty());
    EXPECT_NE(result.failure.find("the upload of \"Movimentacao_Veltramonde_quebrada.xml\""),
              std::string::npos)
        << result.failure;
    const fs::path held = pyftpdlib_->Root() / file.filename();
    EXPECT_EQ(fs::exists(held), c.receiver_keeps);
    if (c.receiver_keeps) {
      EXPECT_EQ(fs::file_size(held), c.kept);
    }
  }
  pyftpdlib_->SetStoreFaults({});
  pyftpdlib_->Clear();
  const FtpResult again = UploadFile(Writer(*pyftpdlib_), file);
  EXPECT_EQ(again.status, FtpStatus::kDone)
      << "the faults were each for one upload: " << again.failure;
}

TEST_F(FtpUploadTest, APasswordTheServerEchoesIsHiddenAsAWholeWordOnly) {
  struct Case {
    std::string password;
    std::string reply;
    std::string logged_reply;
  };
  const Case cases[] = {
      {"segredo", "530 Login incorrect: password segredo refused.",
       "530 Login incorrect: password ****** refused."},
      {"0", "530 Password \"0\" refused by 10.0.0.1 after 30000 ms, attempt 0.",
       "530 Password \"******\" refused by 10.0.0.1 after 30000 ms, attempt ******."},
      {"abc", "530 abcd abc: abc", "530 abcd ******: ******"},
  };
  WriteBytes(local_ / "x.xml", "<x/>\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedFtpServer server({.pass_reply = c.reply});

    const FtpResult result =
        UploadFile({"127.0.0.1", server.port(), "veltramonde", c.password}, local_ / "x.xml");

    EXPECT_EQ(result.status, FtpStatus::kLoginFailed);
    ASSERT_FALSE(result.failure.empty());
    EXPECT_NE(result.failure.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos)
        << result.failure;
    EXPECT_NE(result.failure.find("last server reply: \"" + c.logged_reply + "\""),
              std::string::npos)
        << result.failure;
  }
}

TEST_F(FtpUploadTest, AccentedCredentialsGoInWindows1252) {
  ScriptedFtpServer server({});
  WriteBytes(local_ / "Movimentacao_acentos.xml", "<x/>\r\n");

  const FtpResult result = UploadFile({"127.0.0.1", server.port(), "farmácia", "ação€"},
                                      local_ / "Movimentacao_acentos.xml");
  EXPECT_EQ(result.status, FtpStatus::kDone) << result.failure;

  const std::vector<std::string> lines = server.Lines();
  ASSERT_GE(lines.size(), 2u);
  // The expected bytes are á as E1, ç as E7, ã as E3 and € as 80. The literal is split after \xE1
  // because "c" is a hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_EQ(lines[0],
            "USER farm\xE1"
            "cia");
  EXPECT_EQ(lines[1], "PASS a\xE7\xE3o\x80");
}

// The observer follows the file as it goes, to the whole of it; one that
// raises does not stop the upload.
TEST_F(FtpUploadTest, AnObserverIsToldTheBytesSentOfTheFile) {
  // Several of the blocks the file is read in, each line ended by CR LF;
  // the transfer takes a CR LF as its LF (libcurl sends the CR again).
  std::string local;
  std::uint64_t lines = 0;
  for (; local.size() < (1 << 20); ++lines) local += "<produto>" + std::to_string(lines) + "\r\n";
  // One byte less for each line, its CR. The first line, "<produto>0" with CR LF, has 12 bytes in
  // the file and counts as 11.
  const std::uint64_t taken = local.size() - lines;
  const fs::path file = local_ / "Movimentacao_Veltramonde_observada.xml";
  WriteBytes(file, local);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  const FtpResult result =
      UploadFile(Writer(*pyftpdlib_), file,
                 [&](std::uint64_t sent, std::uint64_t total) { told.emplace_back(sent, total); });
  ASSERT_TRUE(result.Done()) << result.failure;
  EXPECT_EQ(ReadBytes(pyftpdlib_->Root() / file.filename()), local);
  ASSERT_FALSE(told.empty());
  for (std::size_t i = 0; i < told.size(); ++i) {
    // The total must be the same at each call and the sent count may not fall. Together with the
    // checks on the first and last entries this makes it usable as a progress display.
    EXPECT_EQ(told[i].second, taken);
    if (i > 0) {
      EXPECT_GE(told[i].first, told[i - 1].first);
    }
  }
  EXPECT_LT(told.front().first, taken) << "told while the file goes, not only at its end";
  EXPECT_EQ(told.back().first, taken);

  // This observer throws at each call. The exception must neither reach the test nor end the
  // transfer.
  const FtpResult raised = UploadFile(Writer(*pyftpdlib_), file, [](std::uint64_t, std::uint64_t) {
    throw std::runtime_error("the observer's own failure");
  });
  EXPECT_TRUE(raised.Done()) << raised.failure;
}

}  // namespace
}  // namespace veltramonde

// systemd's watchdog exists on Linux only: the Windows build has no
// notification socket to feed (its service manager has no watchdog).
#ifndef _WIN32

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltramonde {
namespace {

// The datagrams systemd's notification socket would receive, each with the
// time it arrived.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still ends it with a NUL, so the
    // fixed array is not overrun. bind creates the socket file at that path.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path.string());
    }
  }
  ~NotifySocket() { close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The arrival times of every "WATCHDOG=1" collected.
  const std::vector<std::chrono::steady_clock::time_point>& Beats() const { return beats_; }

  // Collects datagrams on a thread of its own until stopped.
  void Collect(std::atomic<bool>& stop) {
    char buffer[256];
    while (!stop) {
      pollfd waiting{fd_, POLLIN, 0};
      // Waits at most 20 ms, so `stop` is noticed soon. A timeout gives 0 and an error gives -1;
      // both go round again.
      if (poll(&waiting, 1, 20) != 1) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // One recv returns one datagram, so the text can be compared as a whole. Other notifications
      // are received and dropped.
      if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == "WATCHDOG=1") {
        beats_.push_back(std::chrono::steady_clock::now());
      }
    }
  }

 private:
  int fd_ = -1;
  std::vector<std::chrono::steady_clock::time_point> beats_;
};

// A receiver that takes no data for several watchdog periods while the file
// waits in the socket buffers: the upload still beats, so a slow but moving
// transfer is never taken for a hung service.
TEST_F(FtpUploadTest, AStalledTransferKeepsTheWatchdogFed) {
  // The process's heartbeat reads its watchdog from the environment on first
  // use; every discovered test runs in a process of its own.
  ScopedTempDir notify_dir{"vt-notify"};
  // Bound before the upload starts, so the first beat already finds a receiver. The environment is
  // set before this test starts its two threads, because setenv must not run while another thread
  // reads the environment.
  NotifySocket notify(notify_dir.Path() / "notify");
  setenv("NOTIFY_SOCKET", (notify_dir.Path() / "notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "600000", 1);  // a beat at most every 300 ms
  // By systemd's convention a WATCHDOG_PID that names another process means the watchdog is not
  // meant for this one, so an inherited value could silence the beats.
  unsetenv("WATCHDOG_PID");

  // More than six watchdog periods of 600 ms, so a transfer that stopped beating would leave a
  // clearly visible gap.
  const auto stall = std::chrono::milliseconds(4000);
  ScriptedFtpServer server({.transfer = ScriptedFtpServer::Transfer::kStall, .stall = stall});
  const fs::path file = local_ / "Movimentacao_Veltramonde_lenta.xml";
  WriteBytes(file, std::string(256 << 10, 'x'));
  std::atomic<bool> stop = false;
  std::thread collector([&] { notify.Collect(stop); });

  const auto start = std::chrono::steady_clock::now();
  const FtpResult stored = UploadFile({"127.0.0.1", server.port(), "veltramonde", "segredo"}, file);
  const auto end = std::chrono::steady_clock::now();
  // Gives the collector time to take datagrams still waiting in the socket. It is then stopped and
  // joined before its results are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  collector.join();

  EXPECT_EQ(stored.status, FtpStatus::kDone) << stored.failure;
  ASSERT_GE(end - start, stall) << "the receiver did stall the transfer";
  std::vector<std::chrono::steady_clock::time_point> beats = notify.Beats();
  // The start and end of the upload are added as borders, so the time before the first beat and
  // after the last one counts too. With no beats at all, the single gap is the whole upload, at
  // least 4000 ms, and the check fails. A beat that arrived after `end` makes the last difference
  // negative, which max ignores.
  beats.insert(beats.begin(), start);
  beats.push_back(end);
  std::chrono::steady_clock::duration longest{0};
  for (size_t i = 1; i < beats.size(); ++i) longest = std::max(longest, beats[i] - beats[i - 1]);
  // libcurl reports progress about once a second while nothing moves; a
  // missing beat would leave the whole stall without one.
  EXPECT_LT(longest, stall / 2) << beats.size() - 2 << " beats";
}

}  // namespace
}  // namespace veltramonde

#endif  // _WIN32
