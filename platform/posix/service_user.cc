/*
 * Lets work started by root run as the service's user, who is found through the group of a folder:
 * the user with the same name as that group and with it as primary group. ServiceUserOf() makes
 * this choice for both FolderServiceUser(), which only reports it, and SwitchToFolderUser(), which
 * gives up root for good. AnswerAsUser() leaves the calling process as it is and asks a question
 * in a forked child that has taken the user's identity.
 */
#include "platform/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  // ERANGE means that the entry did not fit, so the buffer doubles from 16384 to 32768 bytes and
  // so on.
  while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr ? std::string(found->gr_name) : std::string();
}

struct User {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user of `entry` found by `lookup`, when there is one.
template <typename Lookup>
std::optional<User> FindUser(Lookup lookup) {
  // The strings in `entry` point into this buffer, so User copies the name before it goes.
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  while (lookup(&entry, buffer, &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (found == nullptr) return std::nullopt;
  return User{found->pw_name, found->pw_uid, found->pw_gid};
}

std::optional<User> UserNamed(const std::string& name) {
  return FindUser([&](passwd* entry, std::vector<char>& buffer, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buffer.data(), buffer.size(), found);
  });
}

// The name of the user `uid`, or its number when it has none.
std::string UserName(uid_t uid) {
  const std::optional<User> user =
      FindUser([&](passwd* entry, std::vector<char>& buffer, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer.data(), buffer.size(), found);
      });
  // The text fits into a message either way, as in "number 1005".
  return user ? user->name : "number " + std::to_string(uid);
}

// The user root's cycles in `folder` switch to; none when they stay root.
std::optional<User> ServiceUserOf(const std::filesystem::path& folder) {
  // Only root switches users; anyone else's cycles stay with the user who started them.
  if (::geteuid() != 0) return std::nullopt;
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    throw Error("Cannot examine the service's folder " + folder.string() +
                " to tell the user its cycles run as: " + std::strerror(errno));
  }
  // A folder of root's own group names no service user, so the cycles stay root.
  if (status.st_gid == 0) return std::nullopt;
  const std::string owner = UserName(status.st_uid);
  const std::string name = GroupName(status.st_gid);
  if (name.empty()) {
    throw ServiceUserUnknown(folder, owner, "number " + std::to_string(status.st_gid),
                             "that group has no name");
  }
  const std::optional<User> user = UserNamed(name);
  if (!user) throw ServiceUserUnknown(folder, owner, name, "no user is named \"" + name + "\"");
  // A matching name is not enough: the user's primary group must be the folder's group, or an
  // unrelated account of that name would be chosen.
  if (user->gid != status.st_gid) {
    const std::string primary = GroupName(user->gid);
    throw ServiceUserUnknown(
        folder, owner, name,
        "the user \"" + name + "\" has another primary group (\"" +
            (primary.empty() ? "number " + std::to_string(user->gid) : primary) + "\")");
  }
  if (user->uid == 0) return std::nullopt;
  return user;
}

}  // namespace

std::optional<std::string> FolderServiceUser(const std::filesystem::path& folder) {
  const std::optional<User> user = ServiceUserOf(folder);
  if (!user) return std::nullopt;
  return user->name;
}

// Returns the user's name after a switch, or nothing when the process stays as it was. There is no
// way back, so work that needs root must come before.
std::optional<std::string> SwitchToFolderUser(const std::filesystem::path& folder) {
  const std::optional<User> user = ServiceUserOf(folder);
  if (!user) return std::nullopt;
  const std::string& name = user->name;
  // The order matters: setting the groups needs root, which setuid() gives up, so it comes last.
  // initgroups() replaces root's supplementary groups, which would otherwise remain.
  if (::initgroups(name.c_str(), user->gid) != 0 || ::setgid(user->gid) != 0 ||
      ::setuid(user->uid) != 0) {
    throw Error("Cannot run as the service's user \"" + name + "\" (the group of " +
                folder.string() + "): " + std::strerror(errno));
  }
  // Here success is the failure: it shows that the process can still become root.
  if (::setuid(0) == 0) {
    throw Error("Cannot give up root for the service's user \"" + name +
                "\": root could be taken back.");
  }
  return name;
}

// An empty result means that the probe gave none; a failure to take the identity or to answer
// throws. Only the text comes back: what the probe changes in memory stays in the child.
std::optional<std::string> AnswerAsUser(const std::string& user,
                                        const std::function<std::optional<std::string>()>& probe) {
  const std::optional<User> account = UserNamed(user);
  if (!account) throw Error("Cannot act as the user \"" + user + "\": there is no such user.");
  int ends[2];
  if (::pipe(ends) != 0) {
    throw Error("Cannot act as the user \"" + user + "\": " + std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw Error("Cannot act as the user \"" + user + "\": " + std::strerror(error));
  }
  // The child leaves only through _exit(), so that it neither runs the parent's exit handlers nor
  // writes out its buffered output a second time.
  if (child == 0) {
    // The child: the answer is "1" and the text, or "0" for none.
    ::close(ends[0]);
    if (::initgroups(user.c_str(), account->gid) != 0 || ::setgid(account->gid) != 0 ||
        ::setuid(account->uid) != 0) {
      ::_exit(2);
    }
    // The first character tells an empty text from none: "1" against "0". The text "abc" travels
    // as "1abc".
    std::string answer = "0";
    try {
      if (const std::optional<std::string> text = probe()) answer = "1" + *text;
    } catch (...) {
      ::_exit(3);
    }
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t n = ::write(ends[1], answer.data() + done, answer.size() - done);
      if (n <= 0 && errno != EINTR) ::_exit(4);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string answer;
  char buffer[4096];
  // Reads until the child's end of the pipe is closed, and before waitpid(): a child with an
  // answer larger than the pipe holds would otherwise wait for a reader while the parent waits for
  // it.
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status is checked as well, so that an answer cut off by a failure is not taken for a
  // whole one. Status 2 is the child's sign that it could not change its identity.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
    throw Error(
        "Cannot act as the user \"" + user + "\": the process that took its identity " +
        (WIFEXITED(status) && WEXITSTATUS(status) == 2 ? "could not take it" : "gave no answer"));
  }
  if (answer[0] == '0') return std::nullopt;
  return answer.substr(1);
}

}  // namespace veltramonde
