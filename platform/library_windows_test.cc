// Loading a library at run time on Windows, as the service looks for the
// Firebird client: what each kind of unusable candidate is reported as.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/library.h"
#include "testing/windows/other_word_size_library.h"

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

// A library built for the other word size (the headers of one, as a 32-bit
// Firebird client is to the 64-bit program) is told as such: the remedy
// differs from that of a missing or broken library.
TEST(LoadedFunction, ALibraryOfTheOtherWordSizeIsToldWithItsWordSize) {
  const bool other_is_32 = kProgramBits == 64;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "vt-other-word-size.dll";
  testing_windows::WriteOtherWordSizeLibrary(file);
  try {
    LoadedFunction(file, "fb_get_master_interface");
    ADD_FAILURE() << "expected WrongWordSize";
  } catch (const WrongWordSize& wrong) {
    EXPECT_EQ(wrong.LibraryBits(), other_is_32 ? 32 : 64);
    EXPECT_NE(std::string(wrong.what())
                  .find(other_is_32 ? "it is a 32-bit library, and this "
                                      "program is 64-bit"
                                    : "it is a 64-bit library, and this "
                                      "program is 32-bit"),
              std::string::npos)
        << wrong.what();
  } catch (const Error& error) {
    ADD_FAILURE() << error.what();
  }
  std::filesystem::remove(file);
}

// Debian has no registry; Windows answers for what is there and nothing
// else, once for a value both views hold alike.
TEST(SystemRegistryFolders, ReadsATextValueAndNothingElse) {
  EXPECT_TRUE(SystemRegistryFolders("SOFTWARE\\vt-no-such-key", "DefaultInstance").empty());
  const auto roots =
      SystemRegistryFolders("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_FALSE(roots.front().empty());
}

}  // namespace
}  // namespace veltramonde
