#include "log/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "platform/codepage.h"
#include "platform/testing/fake_platform.h"
#include "testing/file_access_override.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A clock pinned by the test that can be made to fail once.
class TestClock : public FakePlatform {
 public:
  TestClock() : FakePlatform({{MakeDay(2021, 1, 25), hours{14} + minutes{5} + seconds{9}}}) {}
  DateTime Now() override {
    if (fail_next_now_) {
      fail_next_now_ = false;
      throw std::runtime_error("the clock is broken");
    }
    return FakePlatform::Now();
  }

  bool fail_next_now_ = false;
};

class LogFileTest : public testing::Test {
 protected:
  void TearDown() override { chmod(Path().c_str(), 0644); }

  fs::path Path() const { return dir_ / "Veltramonde.log"; }
  void Put(const std::string& bytes) { std::ofstream(Path(), std::ios::binary) << bytes; }
  std::string Get() const {
    std::ifstream in(Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Append(std::string_view message) { AppendLogEntry(dir_, clock_, message); }
  // The files beside the log, the lock file the writers share not counted.
  size_t FilesInDirectory() const {
    return static_cast<size_t>(std::count_if(
        fs::directory_iterator(dir_), fs::directory_iterator(),
        [](const fs::directory_entry& e) { return e.path().extension() != ".lock"; }));
  }

  testing_support::ScopedTempDir scratch_{"vt_log_test"};
  const fs::path& dir_ = scratch_.Path();
  TestClock clock_;
};

constexpr const char* kStamp = "25/01/2021 14:05:09 - ";

TEST(LogTimestamp, IsDayMonthYearAndTruncatedTime) {
  EXPECT_EQ(FormatLogTimestamp({MakeDay(2021, 1, 25), hours{14} + minutes{5} + seconds{9}}),
            "25/01/2021 14:05:09");
  EXPECT_EQ(FormatLogTimestamp({MakeDay(2024, 3, 4),
                                hours{23} + minutes{59} + seconds{59} + microseconds{999999}}),
            "04/03/2024 23:59:59");
  EXPECT_EQ(FormatLogTimestamp({MakeDay(2024, 12, 31), {}}), "31/12/2024 00:00:00");
}

TEST_F(LogFileTest, NewFileIsAnsiWithEmptyLineThenEntry) {
  Append("Falha na conexão com o banco de dados!!!");
  EXPECT_EQ(Get(),
            std::string("\r\n") + kStamp + "Falha na conex\xE3o com o banco de dados!!!\r\n");
}

TEST_F(LogFileTest, MessagesAreWrittenAsGiven) {
  Append("");          // the entry line ends in " - "
  Append("um\ndois");  // a line break inside: as given, CR LF from the next call on
  Append("日本 “x”");  // ANSI: closest equivalent or "?"
  Append("segunda");   // same second: in the order of the calls
  EXPECT_EQ(Get(), std::string("\r\n") + kStamp + "\r\n" +     //
                       "\r\n" + kStamp + "um\r\ndois\r\n" +    //
                       "\r\n" + kStamp + "?? \x93x\x94\r\n" +  //
                       "\r\n" + kStamp + "segunda\r\n");
}

TEST_F(LogFileTest, EveryLineEndBecomesCrLfAndOldLinesKeepTheirBytes) {
  struct Case {
    std::string before;
    std::string after_without_entry;
  };
  const Case cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\rb\r\n\n\n", "a\r\nb\r\n\r\n\r\n"},
      {"\r\r\n", "\r\n\r\n"},
      // Bytes Windows-1252 leaves undefined stay as they were.
      {"x\x81\x8D\xFFy\n", "x\x81\x8D\xFFy\r\n"},
      // Line ends that straddle the 64 KiB blocks in which the file is read.
      {std::string(65535, 'x') + "\r\n", std::string(65535, 'x') + "\r\n"},
      {std::string(65535, 'x') + "\ry\n", std::string(65535, 'x') + "\r\ny\r\n"},
      {std::string(65535, 'x') + "\r", std::string(65535, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    Append("M");
    EXPECT_EQ(Get(), c.after_without_entry + "\r\n" + kStamp + "M\r\n")
        << testing::PrintToString(c.before.substr(0, 80));
  }
}

TEST_F(LogFileTest, ExistingFileKeepsItsEncodingAndMark) {
  struct Case {
    const char* name;
    std::string mark;
    std::string line_end;
    std::string (*encode)(std::string_view);
  };
  const Case cases[] = {
      {"UTF-8", "\xEF\xBB\xBF", "\r\n", [](std::string_view s) { return std::string(s); }},
      {"UTF-16LE", "\xFF\xFE", std::string("\r\0\n\0", 4),
       [](std::string_view s) { return codepage::Utf8ToUtf16(s, false); }},
      {"UTF-16BE", "\xFE\xFF", std::string("\0\r\0\n", 4),
       [](std::string_view s) { return codepage::Utf8ToUtf16(s, true); }},
      {"ANSI", "", "\r\n", [](std::string_view s) { return codepage::Utf8ToAnsi(s); }},
  };
  for (const Case& c : cases) {
    const std::string old_line = c.encode("antes: ação");
    // The old line ends in a lone LF; it comes back with the file's CR LF.
    Put(c.mark + old_line + c.encode("\n"));
    Append("Exportação € 日");
    const std::string unknown = c.mark.empty() ? "?" : "日";
    EXPECT_EQ(Get(), c.mark + old_line + c.line_end + c.line_end +
                         c.encode(std::string(kStamp) + "Exportação € " + unknown) + c.line_end)
        << c.name;
  }
}

TEST_F(LogFileTest, CutOffUtf16UnitBecomesAReplacementCharacterAndKeepsTheFileAligned) {
  Put(
      std::string("\xFF\xFE"
                  "A\0"
                  "B",
                  5));
  Append("M");
  EXPECT_EQ(Get(), std::string("\xFF\xFE"
                               "A\0"
                               "\xFD\xFF"
                               "\r\0\n\0"
                               "\r\0\n\0",
                               14) +
                       codepage::Utf8ToUtf16(std::string(kStamp) + "M", false) +
                       std::string("\r\0\n\0", 4));
}

TEST_F(LogFileTest, FailureWhileFormingTheEntryWritesOneLineAboutIt) {
  Put("\r\nold\r\n");
  clock_.fail_next_now_ = true;
  Append("lost");
  // The empty line already in the list stays; Msg is not written.
  EXPECT_EQ(Get(), std::string("\r\nold\r\n\r\n") + kStamp + "the clock is broken\r\n");
}

TEST_F(LogFileTest, ReadOnlyFileFailsTheCallAndStaysUnchanged) {
  Put("\r\nold\r\n");
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  try {
    Append("M");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(Path().string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(Get(), "\r\nold\r\n");
  EXPECT_EQ(FilesInDirectory(), 1u);
}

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

TEST_F(LogFileTest, DirectoryInPlaceOfTheFileFailsTheCall) {
  fs::create_directory(Path());
  EXPECT_THROW(Append("M"), Error);
  EXPECT_TRUE(fs::is_directory(Path()));
}

// A symbolic link in place of the log or of its lock file (anyone in the
// service's group may plant one in its folder) is refused, also when root
// writes: what it points to is neither rewritten, appended to, nor made,
// and no lock file appears beside it.
TEST_F(LogFileTest, ALinkInPlaceOfTheLogOrItsLockIsRefused) {
  struct Case {
    const char* what;
    const char* link;            // the name planted as a link
    const char* target_content;  // nullptr: the link points to nothing
  };
  const Case cases[] = {
      {"log to a file with LF line ends (a rewrite)", "Veltramonde.log", "root:x:0:0\n"},
      {"log to a file with CR LF line ends (an append)", "Veltramonde.log", "root:x:0:0\r\n"},
      {"log to nothing", "Veltramonde.log", nullptr},
      {"lock to a file", "Veltramonde.log.lock", "root:x:0:0\n"},
      {"lock to nothing", "Veltramonde.log.lock", nullptr},
  };
  const testing_support::ScopedTempDir elsewhere("vt_log_target");
  const fs::path target = elsewhere.Path() / "passwd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(target);
    fs::remove(dir_ / "Veltramonde.log");
    fs::remove(dir_ / "Veltramonde.log.lock");
    if (c.target_content != nullptr) std::ofstream(target, std::ios::binary) << c.target_content;
    fs::create_symlink(target, dir_ / c.link);
    try {
      Append("M");
      ADD_FAILURE() << "the link was followed";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(Path().string()), std::string::npos) << message;
      EXPECT_NE(message.find("is a symbolic link (to \"" + target.string() + "\")"),
                std::string::npos)
          << message;
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link));
    if (c.target_content != nullptr) {
      EXPECT_EQ(testing_support::ReadBytes(target), c.target_content);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.Path()), fs::directory_iterator()),
              c.target_content != nullptr ? 1 : 0);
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

  const std::string content = Get();
  EXPECT_EQ(content.rfind("\r\nold\r\n", 0), 0u);
  size_t expected_size = 7;
  for (int w = 0; w < kWriters; ++w) {
    for (int e = 0; e < kEntriesEach; ++e) {
      const std::string entry = "\r\n" + std::string(kStamp) + "writer " + std::to_string(w) +
                                " entry " + std::to_string(e) + "\r\n";
      expected_size += entry.size();
      EXPECT_NE(content.find(entry), std::string::npos) << "lost: writer " << w << " entry " << e;
    }
  }
  EXPECT_EQ(content.size(), expected_size) << "entries are whole, nothing else was written";
  EXPECT_EQ(FilesInDirectory(), 1u);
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

}  // namespace
}  // namespace veltramonde
