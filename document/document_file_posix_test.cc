// The document file on POSIX systems alone: permission bits and the umask,
// a device in the file's place, and a file-size limit (setrlimit) that
// makes a write fail part-way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "document/document_file.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

using testing_support::ReadBytes;

class DocumentFilePosixTest : public testing::Test {
 protected:
  testing_support::ScopedTempDir scratch_{"vt-document-file"};
  const fs::path& directory_ = scratch_.Path();
};

// The file holds the store's movement: not readable by other users, whatever
// the umask of the process that writes it.
TEST_F(DocumentFilePosixTest, NewFileIsReadableByOwnerAndGroupOnly) {
  const mode_t previous = ::umask(0);
  const fs::path file = directory_ / "private.xml";
  WriteDocumentFile(file, "<a/>");
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A device is left as it is, and a write that fails part-way names the file
// and the system's reason.
TEST_F(DocumentFilePosixTest, FailureNamesThePathAndTheReason) {
  const fs::path large = directory_ / "large.xml";
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {directory_ / "missing" / "doc.xml", "could not be created: No such file or directory"},
      {"/dev/null",
       "could not be created: it is a device, FIFO or socket, not a regular file; it was left "
       "as it is"},
      {large, "could not be written: File too large"},
  };
  // Writes beyond 4 KiB fail with EFBIG (the signal is ignored meanwhile).
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      WriteDocumentFile(c.path, std::string(8192, 'x'));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The file \"" + c.path.string() + "\" " + c.message, 0),
                0u)
          << e.what();
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_TRUE(fs::is_character_file(fs::path("/dev/null")));
}

}  // namespace
}  // namespace veltramonde
