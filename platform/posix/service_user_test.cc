#include "platform/service_user.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace veltramonde {
namespace {

namespace fs = std::filesystem;

// What a child that tried the switch reports when the call refused with
// ServiceUserUnknown, and when it threw anything else.
constexpr int kRefused = 253;
constexpr int kOtherError = 255;

// In a child process (the switch cannot be undone): root switches to the
// user named as the folder's group, whose primary group it is, stays root
// in root's folder, and refuses (changing nothing) when no user of the
// group's name has it as primary group: the service's user cannot be told
// there. The child's exit code is the uid it runs as afterwards (0 for
// root), or kRefused.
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
      {"a group without a user of its name", nogroup_gid, kRefused},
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
      int code = kOtherError;
      try {
        const std::optional<std::string> user = SwitchToFolderUser(folder);
        const bool told = user.has_value() == (::getuid() != 0);
        code = told && ::getgid() == ::getegid() ? static_cast<int>(::getuid()) : 254;
      } catch (const ServiceUserUnknown& unknown) {
        const bool named = unknown.Owner() == "root" && unknown.Group() == "nogroup" &&
                           std::string(unknown.what()).find(folder.string()) != std::string::npos;
        code = named && ::getuid() == 0 && ::geteuid() == 0 ? kRefused : 252;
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

// Root asks what the service's user would find without becoming it: the
// answer comes from a child that took the user's identity (here: whether
// it may open a file of root's, mode 0600, that root itself may), and this
// process stays root.
TEST(AnswerAsUser, TheProbeRunsWithTheUsersIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (::getpwnam("daemon") == nullptr) GTEST_SKIP() << "needs the user daemon";
  const fs::path folder =
      fs::temp_directory_path() / ("vt-answer-as-user-" + std::to_string(getpid()));
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const fs::path file = folder / "Tarvesk.ini";
  { std::ofstream(file) << "[Tarvesk]\n"; }
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const auto open_file = [&file]() -> std::optional<std::string> {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
  };
  EXPECT_EQ(AnswerAsUser("daemon", open_file), "Permission denied");
  EXPECT_EQ(AnswerAsUser("root", open_file), std::nullopt);
  EXPECT_EQ(AnswerAsUser("daemon",
                         [] {
                           return std::optional<std::string>(std::to_string(::getuid()) + " " +
                                                             std::to_string(::getgid()));
                         }),
            std::to_string(::getpwnam("daemon")->pw_uid) + " " +
                std::to_string(::getpwnam("daemon")->pw_gid));
  EXPECT_THROW(AnswerAsUser("vt-no-such-user", open_file), Error);
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(::getuid(), 0u);
  fs::remove_all(folder);
}

// FolderServiceUser names the user the switch would take, and changes
// nothing.
TEST(FolderServiceUser, NamesTheUserAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const group* daemon_group = ::getgrnam("daemon");
  const passwd* daemon_user = ::getpwnam("daemon");
  if (daemon_group == nullptr || daemon_user == nullptr ||
      daemon_user->pw_gid != daemon_group->gr_gid) {
    GTEST_SKIP() << "needs the user daemon whose primary group is daemon";
  }
  const gid_t daemon_gid = daemon_group->gr_gid;
  const fs::path folder =
      fs::temp_directory_path() / ("vt-folder-service-user-" + std::to_string(getpid()));
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 0, daemon_gid), 0);
  EXPECT_EQ(FolderServiceUser(folder), "daemon");
  EXPECT_EQ(::geteuid(), 0u);
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  EXPECT_EQ(FolderServiceUser(folder), std::nullopt);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace veltramonde
