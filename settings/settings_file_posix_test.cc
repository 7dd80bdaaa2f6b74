// The settings reader and what only POSIX systems put in a folder: a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/testing/links_and_pipes.h"
#include "settings/settings_file.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A FIFO in the file's place is not read: a reader that waited for a writer
// is released by one that hands it settings, which must not be taken.
TEST(SettingsFilePosixTest, AFifoIsNotRead) {
  const testing_support::ScopedTempDir scratch("vt-settings");
  const fs::path file = scratch.Path() / "Tarvesk.ini";
  const std::string settings = "[Tarvesk]\nServidor=lido\n";
  ASSERT_TRUE(testing_support::MakeFifo(file));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        EXPECT_GT(write(fd, settings.data(), settings.size()), 0);
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(ReadSetting(file, "Tarvesk", "Servidor", "padrão"), "padrão");
  done = true;
  writer.join();
}

}  // namespace
}  // namespace veltramonde
