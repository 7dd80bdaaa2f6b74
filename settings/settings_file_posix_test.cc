// The settings reader and what only POSIX systems put in a folder (a FIFO),
// and a file whose mode keeps it from another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// would be released by one that hands it settings, which must not be taken.
// It cannot be read, and says so.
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
  try {
    ReadSetting(file, "Tarvesk", "Servidor", "padrão");
    ADD_FAILURE() << "a FIFO was read";
  } catch (const SettingsFileUnreadable& refused) {
    EXPECT_EQ(refused.Reason(), "it is not a regular file");
  }
  done = true;
  writer.join();
}

// A file this user may not read (root's, mode 0600, read by the service's
// user) is a failure that names the file and the system's reason, never the
// defaults. In a child process that gives up root.
TEST(SettingsFilePosixTest, AFileThisUserMayNotReadIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const testing_support::ScopedTempDir scratch("vt-settings");
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  const fs::path file = scratch.Path() / "Tarvesk.ini";
  testing_support::WriteBytes(file, "[Tarvesk]\nServidor=lido\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string said = "gave up no root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        said = "read " + ReadSetting(file, "Tarvesk", "Servidor", "padrão");
      } catch (const SettingsFileUnreadable& refused) {
        said = refused.what();
      }
    }
    (void)!::write(pipe_ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(said, "The settings file \"" + file.string() +
                      "\" exists but cannot be read (Permission denied): the service does not put "
                      "default settings in the place of the shop's. Make it a regular file that "
                      "the service's user may read.");
}

}  // namespace
}  // namespace veltramonde
