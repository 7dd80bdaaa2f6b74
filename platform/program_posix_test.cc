// Whether standard error is a terminal, on Debian: the test puts each kind
// of file a program's standard error may be under descriptor 2 for a moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/program.h"
#include "testing/scoped_temp_dir.h"

namespace veltramonde {
namespace {

// StandardErrorIsTerminal() with `fd` as standard error; descriptor 2 is
// given back before it returns.
bool IsTerminalWithStandardErrorOn(int fd) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  EXPECT_GE(saved, 0);
  EXPECT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
  const bool terminal = StandardErrorIsTerminal();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return terminal;
}

TEST(Program, StandardErrorIsATerminalOnlyOnATerminal) {
  testing_support::ScopedTempDir scratch("vt-program");
  struct Case {
    const char* what;
    std::function<int()> open;  // the descriptor, or -1
    bool terminal;
  };
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int terminal_master = -1;
  const Case cases[] = {
      {"a file",
       [&] {
         return ::open((scratch.Path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
       },
       false},
      {"a pipe", [&] { return ::dup(pipe_ends[1]); }, false},
      // A character device, as a terminal is, but none.
      {"/dev/null", [] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }, false},
      {"a pseudo-terminal",
       [&] {
         terminal_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (terminal_master < 0 || ::grantpt(terminal_master) != 0 ||
             ::unlockpt(terminal_master) != 0) {
           return -1;
         }
         const char* name = ::ptsname(terminal_master);
         return name == nullptr ? -1 : ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = c.open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsTerminalWithStandardErrorOn(fd), c.terminal);
    ::close(fd);
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  if (terminal_master >= 0) ::close(terminal_master);
}

}  // namespace
}  // namespace veltramonde
