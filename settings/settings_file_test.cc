#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/links_and_pipes.h"
#include "settings/testing/settings_cases.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using settings_cases::Cases;
using settings_cases::SettingsCase;

TEST(SettingsFileTest, ReadsAsTheHostSystemsProgramsDo) {
  const testing_support::ScopedTempDir scratch("vt-settings");
  const fs::path& root = scratch.Path();

  int index = 0;
  for (const SettingsCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path directory = root / std::to_string(index++);
    fs::create_directories(directory);
    if (!c.file_name.empty()) {
      std::ofstream(directory / c.file_name, std::ios::binary) << c.content;
    }
    const fs::path file = FindSettingsFile(directory, "Tarvesk.ini");
    EXPECT_EQ(ReadSetting(file, c.section, c.key, "padrão"), c.expected);
  }
}

TEST(SettingsFileTest, ReadsOnlyRegularFilesOfASaneSize) {
  const testing_support::ScopedTempDir scratch("vt-settings");
  const fs::path& dir = scratch.Path();
  const fs::path file = dir / "Tarvesk.ini";
  const std::string settings = "[Tarvesk]\nServidor=lido\n";

  // A regular file just within the size limit is read; one byte more and it
  // counts as absent.
  for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::ofstream(file, std::ios::binary) << settings << std::string(size - settings.size(), ';');
    EXPECT_EQ(ReadSetting(file, "Tarvesk", "Servidor", "padrão"),
              size <= (size_t{1} << 20) ? "lido" : "padrão");
  }

  // A directory in the file's place counts as absent.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(ReadSetting(file, "Tarvesk", "Servidor", "padrão"), "padrão");
}

TEST(SettingsFileTest, ReadsThroughALinkOnlyARegularFile) {
  const testing_support::ScopedTempDir scratch("vt-settings");
  const fs::path& dir = scratch.Path();
  if (!testing_support::CanMakeSymbolicLinks(dir)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const fs::path file = dir / "Tarvesk.ini";

  // The operator's link to the settings elsewhere is followed.
  testing_support::WriteBytes(dir / "elsewhere.ini", "[Tarvesk]\nServidor=lido\n");
  ASSERT_TRUE(testing_support::MakeSymbolicLink(dir / "elsewhere.ini", file));
  EXPECT_EQ(ReadSetting(file, "Tarvesk", "Servidor", "padrão"), "lido");

  // A device reached through it is not read (reading /dev/zero never ends).
  fs::remove(file);
  ASSERT_TRUE(testing_support::MakeSymbolicLink("/dev/zero", file));
  EXPECT_EQ(ReadSetting(file, "Tarvesk", "Servidor", "padrão"), "padrão");
}

}  // namespace
}  // namespace veltramonde
