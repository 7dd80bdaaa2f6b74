// The user a cycle run by hand runs as.
//
// The service's folder belongs to root and to the service's group
// (root:veltramonde, 1770, sticky): the service's user can replace only the
// files it owns there. A cycle that root ran as root would leave files the
// service could not replace (the status file) or open (a lock file root
// made), and lock the service out. So root's "-once", "-run" and "-resend"
// switch, for good, to the user the package made for the folder before they
// run a cycle: the user named as the folder's group, whose primary group it
// is. Where the folder's group names no such user, the service's user
// cannot be told, and root's cycles are refused.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace veltramonde {

// The folder's group is not root's, yet it names no user whose primary
// group it is (a group of no user, or only a user's secondary group): the
// user the service runs as cannot be told from the folder. The message says
// so, naming the folder, its owner and its group; the parts are kept for a
// caller that says what to run instead.
class ServiceUserUnknown : public Error {
 public:
  ServiceUserUnknown(const std::filesystem::path& folder, std::string owner, std::string group,
                     const std::string& why)
      : Error("the folder " + folder.string() + " belongs to user \"" + owner + "\" and group \"" +
              group + "\", and " + why + ": the user the service runs as cannot be told from it"),
        owner_(std::move(owner)),
        group_(std::move(group)) {}
  const std::string& Owner() const { return owner_; }
  const std::string& Group() const { return group_; }

 private:
  std::string owner_;
  std::string group_;
};

// The user root's cycles in `folder` run as: when this process runs as root
// and the folder's group is not root's, the user named as that group, whose
// primary group it is. None when this process does not run as root, or when
// the folder's group is root's (root's own folder: the cycles run as root,
// as a service there would). Throws ServiceUserUnknown when the group names
// no such user (or only root), and Error when the folder cannot be examined.
// Changes nothing.
std::optional<std::string> FolderServiceUser(const std::filesystem::path& folder);

// Switches the process, for good, to FolderServiceUser(folder) when it names
// a user: its supplementary groups, its group, its user, with no way back.
// Returns that user's name; returns nothing and changes nothing where
// FolderServiceUser names none. Throws what FolderServiceUser throws
// (before anything changes), and Error when the switch fails part-way.
// REQUIRES: no other thread runs.
std::optional<std::string> SwitchToFolderUser(const std::filesystem::path& folder);

// Runs `probe` in a child process that has taken the identity of the user
// `user` (its supplementary groups, its group, its user) and returns what
// the probe returned there: so that root can tell what the service's user
// would find (whether it may read a file, say). This process keeps its own
// identity. Throws Error when the child cannot be made, cannot take that
// identity, or ends without an answer. On Windows, where FolderServiceUser
// names no one, it always throws.
// REQUIRES: this process runs as root; no other thread runs.
std::optional<std::string> AnswerAsUser(const std::string& user,
                                        const std::function<std::optional<std::string>()>& probe);

}  // namespace veltramonde
