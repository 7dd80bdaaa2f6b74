#include "log/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "log/testing/log_file_fixture.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using log_testing::kStamp;
using log_testing::LogFileTest;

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
  // No write permission for anyone: the read-only attribute on Windows.
  fs::permissions(Path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  try {
    Append("M");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(Path().string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(Get(), "\r\nold\r\n");
  EXPECT_EQ(FilesInDirectory(), 1u);
}

TEST_F(LogFileTest, DirectoryInPlaceOfTheFileFailsTheCall) {
  fs::create_directory(Path());
  EXPECT_THROW(Append("M"), Error);
  EXPECT_TRUE(fs::is_directory(Path()));
}

// Anyone in the service's group may hold the log's lock. A call waits for
// it a bounded time, then fails saying who held it (Debian tells which
// process, log_file_posix_test.cc), leaving the log as it was; once let go,
// the next call writes.
TEST_F(LogFileTest, ALockHeldPastTheWaitFailsTheCallSayingWhoHeldIt) {
  Put("\r\nold\r\n");
  const fs::path lock = Path().string() + ".lock";
  FileHandle holder = OpenLockFile(lock);
  holder.Lock();
  const auto start = steady_clock::now();
  try {
    AppendLogEntry(dir_, clock_, "M", seconds(1));
    ADD_FAILURE() << "the entry was written under another's lock";
  } catch (const Error& error) {
    const std::string message = error.what();
    const std::string expected = "Cannot write the log file \"" + Path().string() +
                                 "\": its lock file \"" + lock.string() + "\" was held by ";
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    EXPECT_NE(message.find(" for more than 1 s. Only the service writes the log"),
              std::string::npos)
        << message;
  }
  EXPECT_GE(steady_clock::now() - start, seconds(1));
  EXPECT_EQ(Get(), "\r\nold\r\n");

  holder = FileHandle();
  Append("M");
  EXPECT_EQ(Get(), "\r\nold\r\n\r\n" + std::string(kStamp) + "M\r\n");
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
  if (!testing_support::CanMakeSymbolicLinks(elsewhere.Path())) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const fs::path target = elsewhere.Path() / "passwd";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(target);
    fs::remove(dir_ / "Veltramonde.log");
    fs::remove(dir_ / "Veltramonde.log.lock");
    if (c.target_content != nullptr) std::ofstream(target, std::ios::binary) << c.target_content;
    ASSERT_TRUE(testing_support::MakeSymbolicLink(target, dir_ / c.link));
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
    EXPECT_TRUE(testing_support::IsSymbolicLink(dir_ / c.link));
    if (c.target_content != nullptr) {
      EXPECT_EQ(testing_support::ReadBytes(target), c.target_content);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.Path()), fs::directory_iterator()),
              c.target_content != nullptr ? 1 : 0);
  }
}

// Writers that append at once take turns under the log's lock: no entry is
// lost or torn, whether the first of them rewrites the log (its line ends
// were LF) or all append in place. Each writer is a thread calling with
// handles of its own, which the lock keeps apart as it keeps processes apart
// (several processes: log_file_posix_test.cc).
TEST_F(LogFileTest, WritersInParallelThreadsLoseNoEntry) {
  for (const std::string old : {"\r\nold\r\n", "\nold\n"}) {
    SCOPED_TRACE(testing::PrintToString(old));
    Put(old);
    constexpr int kWriters = 8;
    constexpr int kEntriesEach = 15;
    std::vector<int> failures(kWriters, 0);
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          for (int e = 0; e < kEntriesEach; ++e) {
            try {
              Append("writer " + std::to_string(w) + " entry " + std::to_string(e));
            } catch (...) {
              ++failures[w];
            }
          }
        });
      }
    }
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

    ExpectEveryWritersEntries(kWriters, kEntriesEach);
  }
}

}  // namespace
}  // namespace veltramonde
