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

// What reading `file` gives: its Servidor (or the default), or
// "refused: <reason>" when it exists but cannot be read; the refusal names
// the file.
std::string ReadOrRefusal(const fs::path& file) {
  try {
    return ReadSetting(file, "Tarvesk", "Servidor", "padrão");
  } catch (const SettingsFileUnreadable& refused) {
    EXPECT_NE(std::string(refused.what()).find("\"" + file.string() + "\""), std::string::npos)
        << refused.what();
    EXPECT_EQ(WhySettingsFileUnreadable(file), refused.Reason());
    return "refused: " + refused.Reason();
  }
}

TEST(SettingsFileTest, ReadsOnlyRegularFilesOfASaneSize) {
  const testing_support::ScopedTempDir scratch("vt-settings");
  const fs::path& dir = scratch.Path();
  const fs::path file = dir / "Tarvesk.ini";
  const std::string settings = "[Tarvesk]\nServidor=lido\n";

  // No file: the defaults.
  EXPECT_EQ(ReadOrRefusal(file), "padrão");
  EXPECT_EQ(WhySettingsFileUnreadable(file), std::nullopt);

  // A regular file just within the size limit is read; one byte more and it
  // cannot be read: the shop's settings are not replaced by the defaults.
  for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::ofstream(file, std::ios::binary) << settings << std::string(size - settings.size(), ';');
    EXPECT_EQ(ReadOrRefusal(file),
              size <= (size_t{1} << 20) ? "lido" : "refused: it is larger than 1 MiB");
  }

  // A directory in the file's place cannot be read, and is found under any
  // case of the name when no regular file is there.
  fs::remove(file);
  fs::create_directory(dir / "TARVESK.INI");
  EXPECT_EQ(FindSettingsFile(dir), dir / "TARVESK.INI");
  EXPECT_EQ(ReadOrRefusal(FindSettingsFile(dir)), "refused: it is not a regular file");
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
  EXPECT_EQ(ReadOrRefusal(file), "lido");

  // A link that leads nowhere is no file: the defaults.
  fs::remove(dir / "elsewhere.ini");
  EXPECT_EQ(ReadOrRefusal(file), "padrão");

  // A device reached through it is not read (reading /dev/zero never ends).
  fs::remove(file);
  ASSERT_TRUE(testing_support::MakeSymbolicLink("/dev/zero", file));
  EXPECT_EQ(ReadOrRefusal(file), "refused: it is not a regular file");
}

}  // namespace
}  // namespace veltramonde
