#include "platform/service_user.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// In a child process (the switch cannot be undone): root switches to the
// user named as the folder's group, whose primary group it is, and to no
// one when the folder's group is root's or no user of its name has it as
// primary group. The child's exit code is the uid it runs as afterwards
// (0 for root), or 255 when the call threw.
TEST(SwitchToFolderUser, RootBecomesTheUserOfTheFoldersGroupAndNoOneElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // (getpwnam and getgrnam answer in buffers of their own, reused by the
  // next call: each answer is copied at once.)
  const passwd* user = ::getpwnam("daemon");
  if (user == nullptr) GTEST_SKIP() << "needs the user daemon";
  const uid_t daemon_uid = user->pw_uid;
  const gid_t daemon_primary_gid = user->pw_gid;
  const group* found = ::getgrnam("daemon");
  if (found == nullptr || found->gr_gid != daemon_primary_gid) {
    GTEST_SKIP() << "needs the group daemon, the user daemon's primary group";
  }
  const gid_t daemon_gid = found->gr_gid;
  found = ::getgrnam("nogroup");
  if (found == nullptr || ::getpwnam("nogroup") != nullptr) {
    GTEST_SKIP() << "needs a group nogroup without a user of that name";
  }
  const gid_t nogroup_gid = found->gr_gid;
  struct Case {
    const char* what;
    gid_t folder_group;
    int runs_as;
  };
  const Case cases[] = {
      {"the folder of the group daemon", daemon_gid, static_cast<int>(daemon_uid)},
      {"root's folder", 0, 0},
      {"a group without a user of its name", nogroup_gid, 0},
  };
  const fs::path folder =
      fs::temp_directory_path() / ("vt-service-user-" + std::to_string(getpid()));
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(folder.c_str(), 0, c.folder_group), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int code = 255;
      try {
        const std::optional<std::string> user = SwitchToFolderUser(folder);
        const bool told = user.has_value() == (::getuid() != 0);
        code = told && ::getgid() == ::getegid() ? static_cast<int>(::getuid()) : 254;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.runs_as);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veltramonde
