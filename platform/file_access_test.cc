#include "platform/file_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

TEST(FileAccess, AMissingOrOwnFileCanBeReplacedALinkCannot) {
  const testing_support::ScopedTempDir scratch("vt-file-access");
  const fs::path& dir = scratch.Path();
  EXPECT_FALSE(WhyNotReplaceable(dir / "Veltramonde.status"));
  std::ofstream(dir / "Veltramonde.log") << "x";
  EXPECT_FALSE(WhyNotReplaceable(dir / "Veltramonde.log"));
  std::ofstream(dir / "target") << "x";
  if (!testing_support::MakeSymbolicLink(dir / "target", dir / "Veltramonde.lock")) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  EXPECT_TRUE(WhyNotReplaceable(dir / "Veltramonde.lock"));
}

}  // namespace
}  // namespace veltramonde
