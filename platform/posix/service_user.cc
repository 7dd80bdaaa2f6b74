#include "platform/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/error.h"

namespace veltramonde {
namespace {

// The name of the group `gid`, or "" when it has none.
std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16 * 1024);
  group entry{};
  group* found = nullptr;
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr ? std::string(found->gr_name) : std::string();
}

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user called `name`, when there is one.
std::optional<User> UserNamed(const std::string& name) {
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return User{found->pw_uid, found->pw_gid};
}

}  // namespace

std::optional<std::string> SwitchToFolderUser(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return std::nullopt;
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || status.st_gid == 0) return std::nullopt;
  const std::string name = GroupName(status.st_gid);
  if (name.empty()) return std::nullopt;
  const std::optional<User> user = UserNamed(name);
  if (!user || user->gid != status.st_gid || user->uid == 0) return std::nullopt;
  if (::initgroups(name.c_str(), user->gid) != 0 || ::setgid(user->gid) != 0 ||
      ::setuid(user->uid) != 0) {
    throw Error("Cannot run as the service's user \"" + name + "\" (the group of " +
                folder.string() + "): " + std::strerror(errno));
  }
  if (::setuid(0) == 0) {
    throw Error("Cannot give up root for the service's user \"" + name +
                "\": root could be taken back.");
  }
  return name;
}

}  // namespace veltramonde
