#include "service/damaged_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

const std::string kToday = "Movimentacao_Veltramonde_001112220001332024-03-06.xml";
const std::string kEarlier = "Movimentacao_Veltramonde_001112220001332024-03-04.xml";

// Written whole and read back; no name at all is no file; lines that are no
// cycle's movement file name (a hand edit, a planted path) are left out.
TEST(DamagedCopies, KeepOnlyTheNamesOfMovementFiles) {
  const testing_support::ScopedTempDir dir("vt-damaged");
  const fs::path file = dir.Path() / "Veltramonde.damaged";
  EXPECT_TRUE(ReadDamagedCopies(file).empty());

  WriteDamagedCopies(file, {kEarlier, kToday});
  EXPECT_EQ(ReadDamagedCopies(file), (std::vector<std::string>{kEarlier, kToday}));

  WriteBytes(file, kToday + "\r\n../../etc/passwd\nMovimentacao_Veltramonde_x.xml\n" + kEarlier);
  EXPECT_EQ(ReadDamagedCopies(file), (std::vector<std::string>{kToday, kEarlier}));

  WriteDamagedCopies(file, {});
  EXPECT_FALSE(fs::exists(file));
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// A link in its place is neither read nor written through: reading fails
// naming it (a damaged copy must not be forgotten in silence), writing
// fails, and what it points to stays as it was.
TEST(DamagedCopies, AreNeverReadOrWrittenThroughALink) {
  const testing_support::ScopedTempDir dir("vt-damaged-link");
  if (!testing_support::CanMakeSymbolicLinks(dir.Path())) GTEST_SKIP() << "no symbolic links";
  const fs::path file = dir.Path() / "Veltramonde.damaged";
  const fs::path target = dir.Path() / "target";
  WriteBytes(target, kToday + "\n");
  ASSERT_TRUE(testing_support::MakeSymbolicLink(target, file));

  EXPECT_THROW(ReadDamagedCopies(file), Error);
  EXPECT_THROW(WriteDamagedCopies(file, {kEarlier}), Error);
  EXPECT_THROW(WriteDamagedCopies(file, {}), Error);

  EXPECT_TRUE(testing_support::IsSymbolicLink(file));
  EXPECT_EQ(ReadBytes(target), kToday + "\n");
}

TEST(DamagedCopies, TheDayANameHolds) {
  EXPECT_EQ(DayOfMovementFile(kToday), MakeDay(2024, 3, 6));
  EXPECT_EQ(DayOfMovementFile("Movimentacao_Veltramonde_2024-03-06.xml"), MakeDay(2024, 3, 6));
  EXPECT_EQ(DayOfMovementFile("Movimentacao_Veltramonde_001112220001332024-02-30.xml"),
            std::nullopt);
  EXPECT_EQ(DayOfMovementFile(kToday + ".123.tmp"), std::nullopt);
  EXPECT_EQ(DayOfMovementFile("Veltramonde.status"), std::nullopt);
}

}  // namespace
}  // namespace veltramonde
