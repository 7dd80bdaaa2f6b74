// Looking for the Firebird client on Windows: a library that has the
// client's entry point but gives no master interface (the test library
// client_without_master.dll) is reported as unusable like the other kinds
// of candidate, and never called through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/connection.h"
#include "database/firebird_master.h"
#include "platform/library.h"
#include "testing/windows/other_word_size_library.h"

namespace veltramonde {
namespace {

const std::string kWithoutMaster = VT_CLIENT_WITHOUT_MASTER;
const std::string kUsableClientNeeded =
    ". This " + std::to_string(kProgramBits) + "-bit service needs a " +
    std::to_string(kProgramBits) +
    "-bit Firebird client, version 3.0 or later (fbclient.dll, installed with Firebird, or "
    "named by [Veltramonde] ClienteFirebird in Tarvesk.ini)";

TEST(FirstUsableFirebirdClient, ALibraryThatGivesNoMasterInterfaceIsNoClient) {
  struct Case {
    std::vector<std::filesystem::path> candidates;
    std::string message;
  };
  const Case cases[] = {
      {{kWithoutMaster},
       "The Firebird client library cannot be used: \"" + kWithoutMaster +
           "\" is no usable client (its fb_get_master_interface gives no master interface)" +
           kUsableClientNeeded},
      // The next candidate is still looked at, and told.
      {{kWithoutMaster, "vt-no-such-client.dll"},
       "The Firebird client library cannot be used: \"" + kWithoutMaster +
           "\" is no usable client (its fb_get_master_interface gives no master interface); "
           "Cannot load \"vt-no-such-client.dll\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidates.size());
    try {
      FirstUsableFirebirdClient(c.candidates);
      ADD_FAILURE() << "expected DatabaseError";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
}

// A client of the other word size (a 32-bit one for the 64-bit program) is
// told as such, and the remedy named: the client or the program of the
// other word size.
TEST(FirstUsableFirebirdClient, AClientOfTheOtherWordSizeNamesTheRemedy) {
  const std::filesystem::path other =
      std::filesystem::temp_directory_path() / "vt-other-word-size-client.dll";
  testing_windows::WriteOtherWordSizeLibrary(other);
  const std::string bits = std::to_string(kProgramBits);
  const std::string other_bits = kProgramBits == 64 ? "32" : "64";
  try {
    FirstUsableFirebirdClient({other, "vt-no-such-client.dll"});
    ADD_FAILURE() << "expected DatabaseError";
  } catch (const DatabaseError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("it is a " + other_bits + "-bit library, and this program is " + bits +
                           "-bit"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(". The client found is " + other_bits + "-bit: install the " + bits +
                           "-bit Firebird client beside it, or use the " + other_bits +
                           "-bit srvveltramonde.exe, which works with it"),
              std::string::npos)
        << message;
  }
  std::filesystem::remove(other);
}

// Named as a shop names its client ([Veltramonde] ClienteFirebird), the
// library is passed over: the search either fails saying why, or goes on to
// the places an installed Firebird is found in (this prefix's registry may
// name the tests' client bridge); it never hands out what it returned.
TEST(FirebirdMaster, PassesOverAChosenLibraryThatGivesNoMasterInterface) {
  ChooseFirebirdClient(kWithoutMaster);
  try {
    EXPECT_NE(FirebirdMaster(), nullptr);
  } catch (const DatabaseError& error) {
    const std::string start = "The Firebird client library cannot be used: \"" + kWithoutMaster +
                              "\" is no usable client";
    EXPECT_EQ(std::string(error.what()).substr(0, start.size()), start);
  }
}

}  // namespace
}  // namespace veltramonde
