// Loading a library at run time on Windows, as the service looks for the
// Firebird client: what each kind of unusable candidate is reported as.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/library.h"

namespace veltramonde {
namespace {

std::string SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  std::string folder;
  for (UINT i = 0; i < length; ++i) folder += static_cast<char>(buffer[i]);  // ASCII here
  return folder;
}

TEST(LoadedFunction, SaysWhatIsWrongWithEachCandidate) {
  // A library without the function: an older client.
  const std::string kernel = SystemFolder() + "\\kernel32.dll";
  try {
    LoadedFunction(kernel, "fb_get_master_interface");
    ADD_FAILURE() << "expected MissingFunction";
  } catch (const MissingFunction& missing) {
    EXPECT_EQ(missing.Library(), kernel);
    EXPECT_EQ(std::string(missing.what()),
              "\"" + kernel + "\" has no function fb_get_master_interface");
  }
  // What the library has is found.
  EXPECT_NE(LoadedFunction(kernel, "GetTickCount"), nullptr);

  // No such file, by full path and by a bare name (the system folder only).
  for (const std::string& library :
       {SystemFolder() + "\\vt-no-such-client.dll", std::string("vt-no-such-client.dll")}) {
    SCOPED_TRACE(library);
    try {
      LoadedFunction(library, "fb_get_master_interface");
      ADD_FAILURE() << "expected Error";
    } catch (const MissingFunction&) {
      ADD_FAILURE() << "a missing library is not a missing function";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Cannot load \"" + library + "\": ", 0), 0u)
          << error.what();
    }
  }
}

// Debian has no registry; Windows answers for what is there and nothing
// else.
TEST(SystemRegistryFolder, ReadsATextValueAndNothingElse) {
  EXPECT_EQ(SystemRegistryFolder("SOFTWARE\\vt-no-such-key", "DefaultInstance"), std::nullopt);
  const auto root =
      SystemRegistryFolder("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
  ASSERT_TRUE(root.has_value());
  EXPECT_FALSE(root->empty());
}

}  // namespace
}  // namespace veltramonde
