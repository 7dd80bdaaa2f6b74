#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/testing/links_and_pipes.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using testing_support::IsSymbolicLink;
using testing_support::MakeFifo;
using testing_support::MakeSymbolicLink;

// A scratch folder of the test's own.
class FileTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.Path(); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  testing_support::ScopedTempDir scratch_{"vt-file-test"};
  fs::path dir_;
};

// What stands at the path before a call.
enum class Before { kAbsent, kRegular, kLinkToFile, kDanglingLink, kDirectory, kFifo };

const char* Name(Before before) {
  switch (before) {
    case Before::kAbsent:
      return "nothing";
    case Before::kRegular:
      return "a regular file";
    case Before::kLinkToFile:
      return "a link to a file";
    case Before::kDanglingLink:
      return "a link to nothing";
    case Before::kDirectory:
      return "a directory";
    case Before::kFifo:
      break;
  }
  return "a FIFO";
}

// What a call does.
enum class Result { kOpens, kRefusesTheLink, kFails };

// Every call against everything that may stand at its path: a link is never
// followed (its target neither changes nor comes into being) and is refused
// as a link; nothing but a regular file is ever opened, and a FIFO is never
// waited for. What the system cannot make (a link without the privilege, a
// FIFO on Windows) is left out.
TEST_F(FileTest, NoCallFollowsALinkOrOpensAnythingButARegularFile) {
  using Call = std::function<void(const fs::path&)>;
  struct Operation {
    const char* name;
    Call call;
    Result absent;   // the result when nothing stands there
    Result regular;  // when a regular file does
  };
  const Operation operations[] = {
      {"OpenForReading", [](const fs::path& p) { OpenForReading(p); }, Result::kFails,
       Result::kOpens},
      {"OpenForAppending", [](const fs::path& p) { OpenForAppending(p); }, Result::kFails,
       Result::kOpens},
      {"OpenForWriting", [](const fs::path& p) { OpenForWriting(p); }, Result::kOpens,
       Result::kOpens},
      {"CreateExclusive", [](const fs::path& p) { CreateExclusive(p); }, Result::kOpens,
       Result::kFails},
      {"OpenLockFile", [](const fs::path& p) { OpenLockFile(p); }, Result::kOpens, Result::kOpens},
      {"ReplaceByRename",
       [](const fs::path& p) {
         fs::path from = p;
         from += ".new";
         std::ofstream(from) << "new";
         ReplaceByRename(from, p);
       },
       Result::kOpens, Result::kOpens},
  };
  for (const Operation& operation : operations) {
    for (Before before : {Before::kAbsent, Before::kRegular, Before::kLinkToFile,
                          Before::kDanglingLink, Before::kDirectory, Before::kFifo}) {
      SCOPED_TRACE(std::string(operation.name) + " on " + Name(before));
      const fs::path path = dir_ / "Veltramonde.file";
      const fs::path target = dir_ / "target";
      fs::path from = path;
      from += ".new";
      fs::remove_all(path);
      fs::remove(target);
      fs::remove(from);
      bool made = true;
      switch (before) {
        case Before::kAbsent:
          break;
        case Before::kRegular:
          Put(path, "old");
          break;
        case Before::kLinkToFile:
          Put(target, "target");
          made = MakeSymbolicLink(target, path);
          break;
        case Before::kDanglingLink:
          made = MakeSymbolicLink(target, path);
          break;
        case Before::kDirectory:
          fs::create_directory(path);
          break;
        case Before::kFifo:
          made = MakeFifo(path);
          break;
      }
      if (!made) continue;
      Result expected = Result::kFails;
      if (before == Before::kAbsent) expected = operation.absent;
      if (before == Before::kRegular) expected = operation.regular;
      if (before == Before::kLinkToFile || before == Before::kDanglingLink) {
        expected = Result::kRefusesTheLink;
      }

      Result result = Result::kOpens;
      std::string message;
      try {
        operation.call(path);
      } catch (const LinkRefused& e) {
        result = Result::kRefusesTheLink;
        message = e.what();
      } catch (const Error& e) {
        result = Result::kFails;
        message = e.what();
      }
      EXPECT_EQ(static_cast<int>(result), static_cast<int>(expected)) << message;
      if (result != Result::kOpens) {
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      }
      if (expected == Result::kRefusesTheLink) {
        EXPECT_TRUE(IsSymbolicLink(path));
        EXPECT_NE(message.find("it is a symbolic link"), std::string::npos) << message;
        if (before == Before::kLinkToFile) {
          // Where it leads, so that the operator knows what it would have changed.
          EXPECT_NE(message.find("target\")"), std::string::npos) << message;
          EXPECT_EQ(Read(target), "target");
        } else {
          EXPECT_FALSE(fs::exists(target));
        }
      }
      if (before == Before::kDirectory) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
      }
      if (before == Before::kFifo) {
        EXPECT_TRUE(fs::is_fifo(fs::status(path)));
      }
    }
  }
}

// Writing empties an existing file; a temporary file is named for its
// target and sits beside it; an exclusive create never opens what is there.
TEST_F(FileTest, WritingEmptiesAndCreatingNeverReusesAFile) {
  const fs::path written = dir_ / "written";
  Put(written, "a longer text than the new one");
  {
    FileHandle file = OpenForWriting(written);
    file.WriteAll("new");
    file.Close();
  }
  EXPECT_EQ(Read(written), "new");
  EXPECT_THROW(CreateExclusive(written), FileError);
  EXPECT_EQ(Read(written), "new");

  const TemporaryFile temporary = CreateTemporaryBeside(dir_ / "target.xml");
  EXPECT_EQ(temporary.path.parent_path(), dir_);
  EXPECT_TRUE(std::regex_match(temporary.path.filename().string(),
                               std::regex(R"(target\.xml\.[A-Za-z0-9]{6}\.tmp)")))
      << temporary.path;
  EXPECT_TRUE(fs::is_regular_file(temporary.path));
}

// What the layers above do with an open file: write, flush, see its size,
// cut it back, read it again in pieces, append.
TEST_F(FileTest, AHandleWritesFlushesCutsAndReads) {
  const fs::path path = dir_ / "data";
  FileHandle out = CreateExclusive(path);
  EXPECT_EQ(out.Path(), path);
  out.WriteAll("first line\r\nsecond");
  out.Flush();
  EXPECT_EQ(out.Size(), 18u);
  out.Truncate(12);
  EXPECT_EQ(out.Size(), 12u);
  out.Close();
  EXPECT_FALSE(out.IsOpen());

  FileHandle append = OpenForAppending(path);
  append.WriteAll("third");
  append.Close();

  FileHandle in = OpenForReading(path);
  char piece[4];
  std::string text;
  while (const std::size_t n = in.ReadSome(piece, sizeof piece)) text.append(piece, n);
  EXPECT_EQ(text, "first line\r\nthird");
  EXPECT_EQ(in.ReadSome(piece, sizeof piece), 0u);

  std::string whole(64, '\0');
  whole.resize(OpenForReadingFollowingLinks(path).ReadFull(whole.data(), whole.size()));
  EXPECT_EQ(whole, text);
  EXPECT_THROW(OpenForReadingFollowingLinks(dir_), FileError);
  EXPECT_THROW(OpenForReadingFollowingLinks(dir_ / "missing"), FileError);
}

// A rename replaces a file of that name, and a failure names both files.
TEST_F(FileTest, ReplaceByRenameReplacesAnExistingFile) {
  Put(dir_ / "old", "old");
  Put(dir_ / "new", "new");
  ReplaceByRename(dir_ / "new", dir_ / "old");
  EXPECT_EQ(Read(dir_ / "old"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  try {
    ReplaceByRename(dir_ / "missing", dir_ / "old");
    ADD_FAILURE() << "renamed a missing file";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Read(dir_ / "old"), "new");
}

// A file's content is replaced whole or not at all: a stale temporary file
// of this process's number goes first, and where nothing but a regular file
// may be replaced (a directory stands there), nothing is left behind.
TEST_F(FileTest, ReplaceFileContentsReplacesWholeOrLeavesAllAsItWas) {
  const fs::path temporary = dir_ / ("status." + std::to_string(ProcessId()) + ".tmp");
  Put(dir_ / "status", "old");
  Put(temporary, "stale");
  for (const bool flush : {false, true}) {
    ReplaceFileContents(dir_ / "status", "new " + std::to_string(flush), flush);
    EXPECT_EQ(Read(dir_ / "status"), "new " + std::to_string(flush));
    EXPECT_FALSE(fs::exists(temporary));
  }
  fs::create_directory(dir_ / "folder");
  EXPECT_THROW(ReplaceFileContents(dir_ / "folder", "text", true), FileError);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_FALSE(fs::exists(dir_ / ("folder." + std::to_string(ProcessId()) + ".tmp")));
}

// The lock is exclusive between two handles, in one process as between two,
// and ends with the handle that held it.
TEST_F(FileTest, OneLockHolderAtATime) {
  const fs::path path = dir_ / "lock";
  FileHandle first = OpenLockFile(path);
  FileHandle second = OpenLockFile(path);
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.Close();
  });
  second.Lock();  // waits for the release
  release.join();
  EXPECT_FALSE(OpenLockFile(path).TryLock());
}

// A folder named with accents (C:\Farmácia\ on a shop's computer) holds the
// service's files as any other: paths reach the system intact.
TEST_F(FileTest, AFolderWithAccentsInItsName) {
  const fs::path folder = dir_ / fs::path(u8"Farmácia São João");
  fs::create_directory(folder);
  const fs::path target = folder / "Veltramonde.status";
  Put(target, "old");
  TemporaryFile temporary = CreateTemporaryBeside(target);
  temporary.file.WriteAll("new");
  temporary.file.Flush();
  temporary.file.Close();
  ReplaceByRename(temporary.path, target);
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(KindOf(target), FileKind::kRegular);
  EXPECT_TRUE(OpenLockFile(folder / "Veltramonde.lock").TryLock());
  EXPECT_TRUE(RemoveRegularFile(target));
  // Only the lock file stays: no temporary file was left behind.
  int names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++names;
  EXPECT_EQ(names, 1);
  try {
    OpenForReading(target);
    ADD_FAILURE() << "opened a removed file";
  } catch (const FileError& e) {
    // The message names the folder as it is, in UTF-8.
    EXPECT_NE(std::string(e.what()).find("Farm\xC3\xA1"
                                         "cia S\xC3\xA3"
                                         "o Jo\xC3\xA3"
                                         "o"),
              std::string::npos)
        << e.what();
  }
}

TEST(Process, HasAnIdOfItsOwn) { EXPECT_GT(ProcessId(), 0); }

TEST_F(FileTest, RemoveRegularFileLeavesLinksAndDirectories) {
  Put(dir_ / "target", "target");
  Put(dir_ / "file", "file");
  const bool linked = MakeSymbolicLink(dir_ / "target", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(RemoveRegularFile(dir_ / "file"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "link"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "folder"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  if (linked) {
    EXPECT_TRUE(IsSymbolicLink(dir_ / "link"));
  }
  EXPECT_EQ(Read(dir_ / "target"), "target");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

}  // namespace
}  // namespace veltramonde
