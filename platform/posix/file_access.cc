#include "platform/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veltramonde {
namespace {

// A file's permission bits as ls and chmod write them ("644").
std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> EveryoneMayRead(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return std::nullopt;
  return "mode " + ModeText(st.st_mode);
}

std::optional<std::string> EveryoneMayChange(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & S_IWOTH) != 0) return "mode " + ModeText(st.st_mode);
  // A folder that everyone may write, without the sticky bit, lets anyone
  // put another file in its place.
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  struct stat folder {};
  if (::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_IWOTH) != 0 &&
      (folder.st_mode & S_ISVTX) == 0) {
    return "its folder " + parent.string() + " lets everyone replace it (mode " +
           ModeText(folder.st_mode) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> WhyNotReplaceable(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  const uid_t me = ::geteuid();
  if (me == 0) return std::nullopt;
  struct stat folder {};
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  if (::stat(parent.c_str(), &folder) != 0) return std::string(std::strerror(errno));
  if (::access(parent.c_str(), W_OK | X_OK) != 0) {
    return "this user may not write in " + parent.string();
  }
  // In a folder with the sticky bit only a file's owner (or the folder's)
  // may replace it.
  if ((folder.st_mode & S_ISVTX) != 0 && st.st_uid != me && folder.st_uid != me) {
    return "it belongs to user " + std::to_string(st.st_uid) + ", and the folder lets only " +
           "a file's owner replace it";
  }
  return std::nullopt;
}

}  // namespace veltramonde
