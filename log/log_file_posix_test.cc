// The log file on POSIX systems alone: permission bits and the umask,
// another user's access, a file-size limit that makes a write fail part-way,
// writers in processes made with fork, and the memory of one such process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "log/log_file.h"
#include "log/testing/log_file_fixture.h"
#include "platform/file.h"
#include "testing/file_access_override.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using log_testing::kStamp;
using log_testing::LogFileTest;

TEST_F(LogFileTest, RewriteKeepsPermissions) {
  Put("old\r\n");
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  Append("M");
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The log and its lock file name the pharmacy's failures: other users may not
// read them, whatever the umask of the process that makes them.
TEST_F(LogFileTest, NewFilesAreReadableByOwnerAndGroupOnly) {
  const mode_t previous = umask(0);
  Append("M");
  umask(previous);
  for (const fs::path& file : {Path(), fs::path(Path().string() + ".lock")}) {
    SCOPED_TRACE(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST_F(LogFileTest, RewriteThatFailsPartWayLeavesTheOldFileWhole) {
  const std::string old_content = "\r\n" + std::string(20000, 'x') + "\r\n";
  Put(old_content);
  // Writes beyond 4 KiB fail with EFBIG (the signal is ignored meanwhile).
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    Append("M");
  } catch (const Error& e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find(Path().string()), std::string::npos) << e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(Get(), old_content);
  EXPECT_EQ(FilesInDirectory(), 1u) << "the temporary file was left behind";
}

TEST_F(LogFileTest, WritersInParallelProcessesLoseNoEntry) {
  Put("\r\nold\r\n");
  constexpr int kWriters = 12;
  constexpr int kEntriesEach = 15;
  // The writers wait until the pipe closes, then all append at once.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char byte;
      while (read(start[0], &byte, 1) > 0) {
      }
      int failures = 0;
      for (int e = 0; e < kEntriesEach; ++e) {
        try {
          Append("writer " + std::to_string(w) + " entry " + std::to_string(e));
        } catch (...) {
          ++failures;
        }
      }
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  ExpectEveryWritersEntries(kWriters, kEntriesEach);
}

// The growth of the peak resident memory of a child process that appends
// one entry, in bytes; the log is what `fill` left in the child's directory.
long PeakMemoryGrowthOfOneAppend(const fs::path& dir, Platform& clock) {
  const pid_t pid = fork();
  if (pid == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    try {
      AppendLogEntry(dir, clock, "M");
    } catch (...) {
      _exit(255);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB; the growth in MiB is the exit status.
    _exit(static_cast<int>(std::min<long>(254, (after.ru_maxrss - before.ru_maxrss) / 1024)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<long>(WEXITSTATUS(status)) << 20 : -1;
}

TEST_F(LogFileTest, LargeLogTakesOneEntryInLittleMemory) {
  struct Case {
    const char* what;
    std::string line;  // repeated to make the log
    std::string line_after;
  };
  const Case cases[] = {
      {"lines in CR LF: the entry is appended", std::string(98, 'x') + "\r\n",
       std::string(98, 'x') + "\r\n"},
      {"lines in LF: the file is rewritten", std::string(99, 'y') + "\n",
       std::string(99, 'y') + "\r\n"},
  };
  constexpr size_t kLines = 640 * 1024;  // 64 MiB of log
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
      std::string block;
      for (int i = 0; i < 1024; ++i) block += c.line;
      for (size_t i = 0; i < kLines / 1024; ++i) out << block;
    }
    const long growth = PeakMemoryGrowthOfOneAppend(dir_, clock_);
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, 8L << 20) << "the memory needed grows with the log";

    const std::string entry = std::string("\r\n") + kStamp + "M\r\n";
    EXPECT_EQ(fs::file_size(Path()), kLines * c.line_after.size() + entry.size());
    std::ifstream in(Path(), std::ios::binary);
    std::string head(c.line_after.size() * 2, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, c.line_after + c.line_after);
    in.seekg(-static_cast<std::streamoff>(c.line_after.size() + entry.size()), std::ios::end);
    std::string tail(c.line_after.size() + entry.size(), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, c.line_after + entry);
    EXPECT_EQ(FilesInDirectory(), 1u);
  }
}

TEST_F(LogFileTest, UnreadableFileKeepsItsContentAndGetsTheFailureLine) {
  Put("\r\nold\r\n");
  ASSERT_EQ(chmod(Path().c_str(), 0200), 0);  // write-only
  bool threw = true;
  std::thread worker([&] {
    if (!testing_support::DropFileAccessOverride()) return;
    try {
      Append("lost");
      threw = false;
    } catch (...) {
    }
  });
  worker.join();
  chmod(Path().c_str(), 0644);
  EXPECT_FALSE(threw);
  const std::string content = Get();
  EXPECT_EQ(content.rfind("\r\nold\r\n", 0), 0u) << content;
  EXPECT_EQ(content.substr(7), std::string(kStamp) + "Cannot read the log file \"" +
                                   Path().string() + "\": Permission denied\r\n");
}

// The holder of the log's lock is named by its process number and name,
// as the system lists the holders of flock locks: here a child that holds
// it with flock(1)'s call, as a member of the service's group could.
TEST_F(LogFileTest, TheHolderOfTheLockIsNamedByItsProcess) {
  const std::string lock = Path().string() + ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    FileHandle held = OpenLockFile(lock);
    held.Lock();
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::string message;
  try {
    AppendLogEntry(dir_, clock_, "M", std::chrono::seconds(1));
  } catch (const Error& error) {
    message = error.what();
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child is a fork of this test program, and has its name.
  EXPECT_NE(message.find("was held by process " + std::to_string(child) +
                         " (log_tests) for more "
                         "than 1 s"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace veltramonde
