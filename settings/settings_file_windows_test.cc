// Our settings reader against the Windows call the host system's programs
// read the same file with (GetPrivateProfileStringW, with their buffer of
// 2048 characters): on the reader's own cases and on the fuzzing corpus,
// both must give the same value, but where a difference is a choice of ours,
// named below with its reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/windows/wide.h"
#include "settings/settings_file.h"
#include "settings/testing/settings_cases.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefault = "padrão";

// What the Windows call gives for `key` of `section` in `file`, in UTF-8.
std::string WindowsSetting(const fs::path& file, std::string_view section, std::string_view key,
                           std::string_view default_value) {
  wchar_t buffer[2048] = {};
  const DWORD length =
      GetPrivateProfileStringW(windows::Wide(section).c_str(), windows::Wide(key).c_str(),
                               windows::Wide(default_value).c_str(), buffer, 2048, file.c_str());
  return windows::Narrow(std::wstring_view(buffer, length));
}

// Whether `bytes` is a file that our reader reads differently from Windows
// by our choice (docs/operating.md, "Configuration"): without a byte-order
// mark, valid UTF-8 that is not plain ASCII is read as UTF-8; Windows reads
// it in the ANSI code page.
bool IsUtf8WithoutAMark(const std::string& bytes) {
  for (std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (bytes.starts_with(mark)) return false;
  }
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && codepage::SanitizeUtf8(bytes) == bytes;
}

// The cases where the call these tests reach, Wine's (the tests run under
// Wine on Debian), answers otherwise than our reader, with the reason. Each
// is a point where Wine's reading is its own, not one our reader follows:
// none is taken as the host system's behaviour until seen on Windows itself.
const std::map<std::string, std::string>& WineDifferences() {
  static const std::map<std::string, std::string> differences = {
      // Wine takes "Servidor" alone on a line for a key without a value; as
      // the first occurrence it wins over "Servidor=b" and gives the
      // default. Our reader takes a line without "=" for no key.
      {"a line without = is no key", "a line without = as a key without a value"},
      // Wine copies the quoted value (2047 "x" and the closing quote) cut to
      // the buffer, then drops the last character it copied as if it were
      // the closing quote: 2046 "x". Ours removes the quotes, then cuts.
      {"quotes removed before the cut", "the closing quote dropped after the cut"},
      // Wine drops the blanks and quotes around the whole line's value (up
      // to the line's end, past the NUL) before the NUL ends it: "'srv01' ".
      // Ours ends the value at the NUL first.
      {"blanks and quotes before a NUL", "blanks and quotes dropped before the NUL ends the value"},
  };
  return differences;
}

TEST(SettingsFileWindowsTest, ReaderAgreesWithWindowsOnTheReadersCases) {
  const testing_support::ScopedTempDir scratch("vt-settings-windows");
  int index = 0;
  for (const settings_cases::SettingsCase& c : settings_cases::Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path directory = scratch.Path() / std::to_string(index++);
    fs::create_directories(directory);
    if (c.file_name.empty()) continue;  // the call needs a file to name
    testing_support::WriteBytes(directory / c.file_name, c.content);
    const fs::path file = FindSettingsFile(directory, "Tarvesk.ini");
    const std::string ours = ReadSetting(file, c.section, c.key, kDefault);
    const std::string theirs = WindowsSetting(file, c.section, c.key, kDefault);
    if (WineDifferences().contains(c.what)) {
      std::cout << c.what << ": ours " << ::testing::PrintToString(ours.substr(0, 20)) << " ("
                << ours.size() << " bytes), Wine's "
                << ::testing::PrintToString(theirs.substr(0, 20)) << " (" << theirs.size()
                << " bytes): " << WineDifferences().at(c.what) << "\n";
      continue;
    }
    if (IsUtf8WithoutAMark(c.content)) {
      EXPECT_NE(ours, theirs) << "UTF-8 without a mark: Windows reads it as ANSI";
      continue;
    }
    EXPECT_EQ(ours, theirs);
  }
}

TEST(SettingsFileWindowsTest, ReaderAgreesWithWindowsOnTheFuzzingCorpus) {
  // The names the service reads, other cases of them, and names that are
  // not there.
  const std::string_view sections[] = {"Tarvesk", "VELTRAMONDE", " tarvesk ", "Outra"};
  const std::string_view keys[] = {"Servidor", "Caminho",  "SenhaPrincipal", "senhaalternativa",
                                   "HostFTP",  "PortaFTP", "PortaBanco",     "Ausente"};
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(VT_SETTINGS_CORPUS)) {
    ++files;
    // Such a file differs by our choice wherever it holds non-ASCII text.
    if (IsUtf8WithoutAMark(testing_support::ReadBytes(entry.path()))) continue;
    for (std::string_view section : sections) {
      for (std::string_view key : keys) {
        SCOPED_TRACE(entry.path().filename().string() + ": [" + std::string(section) + "] " +
                     std::string(key));
        EXPECT_EQ(ReadSetting(entry.path(), section, key, kDefault),
                  WindowsSetting(entry.path(), section, key, kDefault));
      }
    }
  }
  EXPECT_GT(files, 0) << "no corpus in " << VT_SETTINGS_CORPUS;
}

}  // namespace
}  // namespace veltramonde
