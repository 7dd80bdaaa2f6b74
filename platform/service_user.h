// The user a cycle run by hand runs as.
//
// The service's folder belongs to root and to the service's group
// (root:veltramonde, 1770, sticky): the service's user can replace only the
// files it owns there. A cycle that root ran as root would leave files the
// service could not replace (the status file) or open (a lock file root
// made), and lock the service out. So root's "-once" and "-run" switch, for
// good, to the user the package made for the folder before they run a
// cycle: the user named as the folder's group, whose primary group it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veltramonde {

// When this process runs as root and the group of `folder` is not root's,
// switches the process to the user whose name is that group's name and
// whose primary group it is: its supplementary groups, its group, its user,
// with no way back. Returns that user's name. Returns nothing and changes
// nothing when the process does not run as root, the folder cannot be
// examined, its group is root's, or there is no such user (or it is root
// itself). Throws Error when the switch fails part-way.
// REQUIRES: no other thread runs.
std::optional<std::string> SwitchToFolderUser(const std::filesystem::path& folder);

}  // namespace veltramonde
