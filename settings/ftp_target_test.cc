/*
 * Drives ReadFtpTarget with small settings files and calls the host and port checks directly. The
 * file tests share a fixture that owns a temporary directory, and each of their cases writes the
 * whole file before reading it, so no case depends on the one before. Refusals are judged by words
 * found in the error text, because an operator has to learn from it which setting to correct.
 */
#include "settings/ftp_target.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteBytes;

// GoogleTest builds a new fixture object for each test, so each test starts with its own
// ScopedTempDir. Loops inside a test reuse that directory and rely on WriteSettings replacing the
// previous text.
class ReadFtpTargetTest : public testing::Test {
 protected:
  void WriteSettings(const std::string& text) { WriteBytes(dir_.Path() / "Tarvesk.ini", text); }
  ScopedTempDir dir_{"vt-ftp-settings"};
};

TEST_F(ReadFtpTargetTest, DefaultsToTheReceivingServer) {
  // Three ways of saying nothing: an empty file, a file without the section, and keys present but
  // empty. All must give the same target.
  for (const char* settings :
       {"", "[Tarvesk]\nServidor=localhost\n", "[Veltramonde]\nHostFTP=\nPortaFTP=\n"}) {
    SCOPED_TRACE(settings);
    WriteSettings(settings);
    FtpTarget target = ReadFtpTarget(dir_.Path());
    EXPECT_EQ(target.host, kReceivingFtpHost);
    EXPECT_EQ(target.port, 21);
    EXPECT_EQ(target.security, FtpSecurity::kNone);
    EXPECT_TRUE(target.ca_bundle.empty());
  }
}

TEST_F(ReadFtpTargetTest, SettingsPointElsewhere) {
  WriteSettings("[Tarvesk]\nServidor=x\n[Veltramonde]\nHostFTP=127.0.0.1\nPortaFTP=2121\n");
  FtpTarget target = ReadFtpTarget(dir_.Path());
  EXPECT_EQ(target.host, "127.0.0.1");
  EXPECT_EQ(target.port, 2121);
}

TEST_F(ReadFtpTargetTest, InvalidSettingsAreRefusedByName) {
  struct Case {
    const char* settings;
    const char* key;
  };
  // The port cases cover text that is no number, both values just outside the range, and trailing
  // text after a valid number. "Nenhum" is one letter short of the accepted word, which shows that
  // near matches are refused. The last two cases set a bundle without TLS, once with the security
  // key absent and once with it set to "Nenhuma".
  const Case cases[] = {
      {"[Veltramonde]\nPortaFTP=abc\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=0\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=65536\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=21x\n", "PortaFTP"},
      {"[Veltramonde]\nHostFTP=ftp.example/x\n", "HostFTP"},
      {"[Veltramonde]\nHostFTP=user@ftp.example\n", "HostFTP"},
      {"[Veltramonde]\nSegurancaFTP=SSL\n", "SegurancaFTP"},
      {"[Veltramonde]\nSegurancaFTP=TLS1.2\n", "SegurancaFTP"},
      {"[Veltramonde]\nSegurancaFTP=Nenhum\n", "SegurancaFTP"},
      {"[Veltramonde]\nCertificadosFTP=ca.pem\n", "CertificadosFTP"},
      {"[Veltramonde]\nSegurancaFTP=Nenhuma\nCertificadosFTP=ca.pem\n", "CertificadosFTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    try {
      ReadFtpTarget(dir_.Path());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

TEST_F(ReadFtpTargetTest, AnUnknownSecurityNamesTheAcceptedValues) {
  WriteSettings("[Veltramonde]\nSegurancaFTP=sim\n");
  try {
    ReadFtpTarget(dir_.Path());
    ADD_FAILURE() << "an unknown value must not fall back to plain FTP";
  } catch (const Error& e) {
    const std::string text = e.what();
    // The message must repeat the value found as well as the setting and both accepted words, so
    // the quotes around "sim" are part of what is searched for.
    for (const char* word : {"SegurancaFTP", "\"sim\"", "Nenhuma", "TLS"}) {
      EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
    }
  }
}

TEST_F(ReadFtpTargetTest, SecurityWordsInAnyCaseAndTheBundlesPlace) {
  // An absolute path, with an accent and a blank, as UTF-8 text.
  const std::filesystem::path elsewhere =
      dir_.Path() / u8"outra pasta" / u8"autoridade-farmácia.pem";
  // The UTF-8 bytes are copied one by one into the settings text below; elsewhere.string() could
  // use another encoding for the accent on Windows. The expected bundle is the path itself, since
  // an absolute path is not joined to the directory.
  const std::u8string elsewhere_text = elsewhere.u8string();
  struct Case {
    std::string settings;
    FtpSecurity security;
    std::filesystem::path bundle;
  };
  // Besides the mixed case of the words, the fourth case has blanks around the key and the value.
  // The relative bundle must come back joined to the settings directory.
  const Case cases[] = {
      {"[Veltramonde]\nSegurancaFTP=Nenhuma\n", FtpSecurity::kNone, {}},
      {"[Veltramonde]\nSegurancaFTP=NENHUMA\n", FtpSecurity::kNone, {}},
      {"[Veltramonde]\nSegurancaFTP=TLS\n", FtpSecurity::kTls, {}},
      {"[Veltramonde]\nSegurancaFTP = tls \n", FtpSecurity::kTls, {}},
      {"[Veltramonde]\nSegurancaFTP=Tls\nCertificadosFTP=ca-receptor.pem\n", FtpSecurity::kTls,
       dir_.Path() / "ca-receptor.pem"},
      {"[Veltramonde]\nSegurancaFTP=TLS\nCertificadosFTP=" +
           std::string(elsewhere_text.begin(), elsewhere_text.end()) + "\n",
       FtpSecurity::kTls, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    const FtpTarget target = ReadFtpTarget(dir_.Path());
    EXPECT_EQ(target.security, c.security);
    EXPECT_EQ(target.ca_bundle, c.bundle);
  }
}

// The security key written twice: the first-line rule of the file must not
// decide silently between clear text and TLS. The same value twice in the
// first section is no conflict.
TEST_F(ReadFtpTargetTest, ASecuritySetTwiceInConflictIsRefusedBeforeAnythingIsSent) {
  // The first two cases show that the order of the lines does not matter. In the third the first
  // section has no security key at all, and the only one sits in a second section spelt in lower
  // case. The fourth repeats the same value but is still refused, because one of its lines is in a
  // second section.
  const char* conflicting[] = {
      "[Veltramonde]\nSegurancaFTP=Nenhuma\nSegurancaFTP=TLS\n",
      "[Veltramonde]\nSegurancaFTP=TLS\nSegurancaFTP=Nenhuma\n",
      "[Veltramonde]\nHostFTP=127.0.0.1\n[Outra]\nx=1\n[veltramonde]\nSegurancaFTP=TLS\n",
      "[Veltramonde]\nSegurancaFTP=TLS\n[Veltramonde]\nSegurancaFTP=TLS\n",
  };
  for (const char* settings : conflicting) {
    SCOPED_TRACE(settings);
    WriteSettings(settings);
    try {
      ReadFtpTarget(dir_.Path());
      ADD_FAILURE() << "a conflict was read as one value";
    } catch (const Error& e) {
      const std::string text = e.what();
      for (const char* word : {"SegurancaFTP", "more than once", "nothing was sent"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
      }
    }
  }
  // Here both the key and the value differ only in case and stay within the first section, so the
  // two lines agree and are accepted.
  WriteSettings("[Veltramonde]\nSegurancaFTP=TLS\nsegurancaftp=tls\n");
  EXPECT_EQ(ReadFtpTarget(dir_.Path()).security, FtpSecurity::kTls);
}

TEST(FtpTargetValidity, HostsAndPorts) {
  for (const char* host : {"ftp.example.com", "127.0.0.1", "my_host-1", "[::1]", "[fe80::1]"}) {
    EXPECT_TRUE(IsValidFtpHost(host)) << host;
  }
  // Each entry breaks one rule: empty text, a character outside the allowed set, or brackets that
  // are empty or unclosed. The last one contains a line break, which would end a command on an FTP
  // control connection.
  for (const char* host : {"", "a/b", "user@host", "host:21", "[]", "[::1", "a b", "h\r\nUSER x"}) {
    EXPECT_FALSE(IsValidFtpHost(host)) << host;
  }
  // Both ends of the range are tested with their nearest neighbours outside it.
  EXPECT_TRUE(IsValidFtpPort(1));
  EXPECT_TRUE(IsValidFtpPort(65535));
  EXPECT_FALSE(IsValidFtpPort(0));
  EXPECT_FALSE(IsValidFtpPort(65536));
}

}  // namespace
}  // namespace veltramonde
