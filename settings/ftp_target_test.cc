#include "settings/ftp_target.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteBytes;

class ReadFtpTargetTest : public testing::Test {
 protected:
  void WriteSettings(const std::string& text) { WriteBytes(dir_.Path() / "Tarvesk.ini", text); }
  ScopedTempDir dir_{"vt-ftp-settings"};
};

TEST_F(ReadFtpTargetTest, DefaultsToTheReceivingServer) {
  for (const char* settings :
       {"", "[Tarvesk]\nServidor=localhost\n", "[Veltramonde]\nHostFTP=\nPortaFTP=\n"}) {
    SCOPED_TRACE(settings);
    WriteSettings(settings);
    FtpTarget target = ReadFtpTarget(dir_.Path());
    EXPECT_EQ(target.host, kReceivingFtpHost);
    EXPECT_EQ(target.port, 21);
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
  const Case cases[] = {
      {"[Veltramonde]\nPortaFTP=abc\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=0\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=65536\n", "PortaFTP"},
      {"[Veltramonde]\nPortaFTP=21x\n", "PortaFTP"},
      {"[Veltramonde]\nHostFTP=ftp.example/x\n", "HostFTP"},
      {"[Veltramonde]\nHostFTP=user@ftp.example\n", "HostFTP"},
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

TEST(FtpTargetValidity, HostsAndPorts) {
  for (const char* host : {"ftp.example.com", "127.0.0.1", "my_host-1", "[::1]", "[fe80::1]"}) {
    EXPECT_TRUE(IsValidFtpHost(host)) << host;
  }
  for (const char* host : {"", "a/b", "user@host", "host:21", "[]", "[::1", "a b", "h\r\nUSER x"}) {
    EXPECT_FALSE(IsValidFtpHost(host)) << host;
  }
  EXPECT_TRUE(IsValidFtpPort(1));
  EXPECT_TRUE(IsValidFtpPort(65535));
  EXPECT_FALSE(IsValidFtpPort(0));
  EXPECT_FALSE(IsValidFtpPort(65536));
}

}  // namespace
}  // namespace veltramonde
