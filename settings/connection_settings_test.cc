/*
 * Checks the connection settings against real files written to a temporary directory: the
 * defaults, the values read, the refusal of a bad port and the rereading of passwords.
 */
#include "settings/connection_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteBytes;

// The first read happens before any file exists, so it shows the defaults. The file is then
// written as "TARVESK.ini", which also exercises the lookup without regard to case.
TEST(ConnectionSettingsTest, DefaultsAndValues) {
  ScopedTempDir dir("vt-connection-settings");
  ConnectionSettings settings = ReadConnectionSettings(dir.Path());
  EXPECT_EQ(settings.servidor, "localhost");
  EXPECT_EQ(settings.caminho, (dir.Path() / "TARVESK.FDB").string());
  EXPECT_EQ(settings.porta, "3050");
  EXPECT_EQ(settings.cliente_firebird, "");

  WriteBytes(dir.Path() / "TARVESK.ini",
             "[Tarvesk]\nServidor=srv01\nCaminho=/srv/db/T.FDB\n[Veltramonde]\nPortaBanco=3051\n"
             "ClienteFirebird=C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll\n");
  settings = ReadConnectionSettings(dir.Path());
  EXPECT_EQ(settings.servidor, "srv01");
  EXPECT_EQ(settings.caminho, "/srv/db/T.FDB");
  EXPECT_EQ(settings.porta, "3051");
  EXPECT_EQ(settings.cliente_firebird, "C:\\Program Files\\Firebird\\Firebird_3_0\\fbclient.dll");
}

TEST(ConnectionSettingsTest, PortaBancoThatIsNoPortIsRefusedByName) {
  ScopedTempDir dir("vt-connection-settings");
  // 0 and 65536 lie just outside the range, and -1 parses as a number but fails the lower bound.
  // "30x" stops parsing at the x, before the end of the text, and " x" holds no digits.
  for (const char* port : {"0", "65536", "30x", "-1", " x"}) {
    SCOPED_TRACE(port);
    WriteBytes(dir.Path() / "Tarvesk.ini", std::string("[Veltramonde]\nPortaBanco=") + port + "\n");
    try {
      ReadConnectionSettings(dir.Path());
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("PortaBanco"), std::string::npos) << error.what();
    }
  }
}

// The file is replaced between calls, so a value kept from the earlier read would still give
// "primeira". An absent file and a key with no value both give an empty string.
TEST(ConnectionSettingsTest, PasswordsReadAfreshAtEveryCall) {
  ScopedTempDir dir("vt-connection-settings");
  EXPECT_EQ(LerSenhaConexao(dir.Path(), "SenhaPrincipal"), "");
  WriteBytes(dir.Path() / "tarvesk.ini", "[Tarvesk]\nSenhaPrincipal=primeira\nSenhaAlternativa=\n");
  EXPECT_EQ(LerSenhaConexao(dir.Path(), "SenhaPrincipal"), "primeira");
  EXPECT_EQ(LerSenhaConexao(dir.Path(), "SenhaAlternativa"), "");
  WriteBytes(dir.Path() / "tarvesk.ini", "[Tarvesk]\nSenhaPrincipal=segunda\n");
  EXPECT_EQ(LerSenhaConexao(dir.Path(), "SenhaPrincipal"), "segunda");
}

}  // namespace
}  // namespace veltramonde
