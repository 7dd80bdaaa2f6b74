#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// A scratch folder of the test's own.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "vt-file-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void Put(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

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
// waited for.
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
         const fs::path from = p.string() + ".new";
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
      fs::remove_all(path);
      fs::remove(target);
      fs::remove(path.string() + ".new");
      switch (before) {
        case Before::kAbsent:
          break;
        case Before::kRegular:
          Put(path, "old");
          break;
        case Before::kLinkToFile:
          Put(target, "target");
          fs::create_symlink(target, path);
          break;
        case Before::kDanglingLink:
          fs::create_symlink(target, path);
          break;
        case Before::kDirectory:
          fs::create_directory(path);
          break;
        case Before::kFifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
          break;
      }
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
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_NE(message.find("symbolic link (to \"" + target.string() + "\")"), std::string::npos)
            << message;
        if (before == Before::kLinkToFile) {
          EXPECT_EQ(Read(target), "target");
        } else {
          EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
      }
      if (before == Before::kDirectory) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
      }
      if (before == Before::kFifo) {
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
      }
    }
  }
}

// A file these calls make is 0640 whatever the umask; writing empties an
// existing file.
TEST_F(FileTest, NewFilesAre0640AndWritingEmptiesAnExistingFile) {
  const mode_t previous = ::umask(0);
  const fs::path written = dir_ / "written";
  const fs::path lock = dir_ / "lock";
  const fs::path exclusive = dir_ / "exclusive";
  OpenForWriting(written);
  OpenLockFile(lock);
  CreateExclusive(exclusive);
  const TemporaryFile temporary = CreateTemporaryBeside(dir_ / "target.xml");
  ::umask(previous);
  EXPECT_EQ(temporary.path.parent_path(), dir_);
  EXPECT_TRUE(std::regex_match(temporary.path.filename().string(),
                               std::regex(R"(target\.xml\.[A-Za-z0-9]{6}\.tmp)")))
      << temporary.path;
  for (const fs::path& file : {written, lock, exclusive, temporary.path}) {
    SCOPED_TRACE(file);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }

  Put(written, "a longer text than the new one");
  {
    FileHandle file = OpenForWriting(written);
    file.WriteAll("new");
    file.Close();
  }
  EXPECT_EQ(Read(written), "new");
}

TEST_F(FileTest, RemoveRegularFileLeavesLinksAndDirectories) {
  Put(dir_ / "target", "target");
  Put(dir_ / "file", "file");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(RemoveRegularFile(dir_ / "file"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "link"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "folder"));
  EXPECT_FALSE(RemoveRegularFile(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(Read(dir_ / "target"), "target");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

}  // namespace
}  // namespace veltramonde
