// The operator's commands and what only POSIX systems put in a folder: a FIFO.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "platform/testing/fake_platform.h"
#include "platform/testing/links_and_pipes.h"
#include "service/operator_commands.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// "-export" given a FIFO refuses it before it connects or writes anything
// (opening it would wait for a reader), and leaves it as it was.
TEST(ExportCommandPosix, RefusesAFifoAsTarget) {
  const testing_support::ScopedTempDir scratch("vt-export-target");
  const fs::path& dir = scratch.Path();
  FakePlatform platform;
  platform.executable_directory = dir;  // no settings: a connection would fail
  const fs::path fifo = dir / "fifo.xml";
  ASSERT_TRUE(testing_support::MakeFifo(fifo));
  try {
    RunExportCommand(platform, MakeDay(2024, 3, 4), MakeDay(2024, 3, 5), fifo);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"" + fifo.string() +
                  "\" is a device, FIFO or socket, not a regular file: it was left as it is. Give "
                  "the path of a new file, or of a regular file to replace.");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace veltramonde
