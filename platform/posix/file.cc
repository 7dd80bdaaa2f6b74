/*
 * Opens, creates, reads, writes, locks and replaces files through POSIX calls, turning failures
 * into FileError with the system's reason. A path is judged by KindOf() before opening, and the
 * open descriptor is examined again with fstat(), because the name may have come to mean something
 * else in between. Once a descriptor is in a FileHandle, the reading, writing, locking and size
 * calls work on it and not on the path, which then serves for messages. To replace a file,
 * CreateTemporaryBeside() and RenameReplacing() fit together, with writing, Flush() and Close()
 * between them.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/file_primitives.h"

namespace veltramonde {

namespace fs = std::filesystem;
using file_primitives::Access;
using file_primitives::ThrowNotRegular;

namespace {

// The mode of every file made here: owner read-write, group read.
constexpr mode_t kNewFileMode = 0640;

// Takes the error number as an argument, so that a caller can save errno before clean-up calls
// that may change it.
[[noreturn]] void ThrowSystemError(const char* what, const fs::path& path, int error) {
  throw FileError(what, path, std::strerror(error));
}

// Gives a file this call made its mode, whatever the umask.
void SetNewFileMode(int fd, const fs::path& path) {
  // fchmod() is not subject to the umask, unlike the mode passed to open().
  if (::fchmod(fd, kNewFileMode) != 0) {
    // close() may overwrite errno, so the cause is kept first. The descriptor is closed here
    // because no FileHandle owns it yet.
    const int error = errno;
    ::close(fd);
    ThrowSystemError("set the permissions of", path, error);
  }
}

int Fd(FileHandle::Native native) { return static_cast<int>(native); }

}  // namespace

namespace file_primitives {

// Refuses anything but a regular file, links included. Access other than kRead and kWrite appends,
// so that each write lands at the current end of the file.
FileHandle OpenExisting(const char* what, const fs::path& path, Access access) {
  const int flags = access == Access::kRead    ? O_RDONLY
                    : access == Access::kWrite ? O_WRONLY
                                               : O_WRONLY | O_APPEND;
  // Checked before opening, since merely opening a device or FIFO can have effects, and so that
  // the error can tell the kind.
  const FileKind kind = KindOf(path);
  if (kind == FileKind::kAbsent) ThrowSystemError(what, path, ENOENT);
  if (kind != FileKind::kRegular) ThrowNotRegular(what, path, kind);
  // O_NONBLOCK keeps open() from waiting for the other end of a FIFO. O_NOFOLLOW refuses a link
  // only as the last part of the path; links among its folders are still followed.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP means a link, ENXIO a FIFO without a reader or a socket, EISDIR a folder opened for
    // writing.
    const int error = errno;
    // Something else took its place meanwhile.
    if (error == ELOOP || error == ENXIO || error == EISDIR) {
      // The kind is asked again, because the first answer was kRegular and no longer holds.
      ThrowNotRegular(what, path, KindOf(path));
    }
    ThrowSystemError(what, path, error);
  }
  FileHandle file(fd, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) ThrowSystemError(what, path, errno);
  // This check counts the most: it examines the file actually opened, which no later renaming can
  // exchange.
  if (!S_ISREG(status.st_mode)) ThrowNotRegular(what, path, FileKind::kOther);
  // Regular files never block; the rest of the work reads and writes plainly.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

// An empty handle means that the name is taken, even by a dangling link; other failures throw.
// O_EXCL makes the check and the creation one step, so of two processes creating the same name
// only one gets the file.
FileHandle CreateNew(const char* what, const fs::path& path, Access access) {
  const int flags = access == Access::kRead ? O_RDONLY : O_WRONLY;
  const int fd =
      ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return FileHandle();
    ThrowSystemError(what, path, errno);
  }
  SetNewFileMode(fd, path);
  return FileHandle(fd, path);
}

// rename() replaces an existing file in one step, so others see either the old or the new one.
// Both names must be on the same file system, otherwise it fails and this throws.
void RenameReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw FileError("give \"" + from.string() + "\" the name", to, std::strerror(errno));
  }
}

}  // namespace file_primitives

// Gives the link's text as stored, which may be relative and is resolved one step only; empty when
// the path is no link or cannot be read.
std::string LinkTarget(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// A failure of close() is dropped here, as nothing may be thrown; Close() is the way to learn of
// it.
void FileHandle::CloseNative(Native native) noexcept { ::close(Fd(native)); }

// Returns 0 at the end of the file and may return fewer bytes than asked before it. A read
// interrupted by a signal is repeated.
std::size_t FileHandle::ReadSome(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(Fd(native_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowSystemError("read", path_, errno);
  }
}

// A result below `size` means that the file ended: asking 10 bytes of a 7-byte file gives 7, after
// a second read returned 0.
std::size_t FileHandle::ReadFull(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t n = ReadSome(buffer + filled, size - filled);
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// write() may take only a part: if it takes 6 of 10 bytes, the next round offers the remaining 4.
void FileHandle::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(Fd(native_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Write-back errors may surface only at fsync(), hence the message says "write".
void FileHandle::Flush() {
  if (::fsync(Fd(native_)) != 0) ThrowSystemError("write", path_, errno);
}

std::uint64_t FileHandle::Size() const {
  struct stat status {};
  if (::fstat(Fd(native_), &status) != 0) ThrowSystemError("examine", path_, errno);
  return static_cast<std::uint64_t>(status.st_size);
}

// The file position stays where it was; without O_APPEND a later write continues from there, not
// from the new end.
void FileHandle::Truncate(std::uint64_t size) {
  if (::ftruncate(Fd(native_), static_cast<off_t>(size)) != 0) {
    ThrowSystemError("empty", path_, errno);
  }
}

// Waits without limit until the lock is free; a signal only restarts the wait.
void FileHandle::Lock() {
  while (::flock(Fd(native_), LOCK_EX) != 0) {
    if (errno != EINTR) ThrowSystemError("lock", path_, errno);
  }
}

// False means only that the lock is held through another open of the file; other errors throw.
bool FileHandle::TryLock() {
  while (::flock(Fd(native_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) ThrowSystemError("lock", path_, errno);
  }
  return true;
}

// Finds the holders by device and inode, since /proc/locks gives no paths. The text is for
// messages only: the holder may be gone by the time it is read.
std::string FileHandle::LockHolder() const {
  struct stat status {};
  std::FILE* locks = nullptr;
  if (::fstat(Fd(native_), &status) != 0 || (locks = std::fopen("/proc/locks", "re")) == nullptr) {
    return "another process";
  }
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:409489 0 EOF"; a
  // waiter's line has "->" after the number.
  std::string holders;
  char line[512];
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = "", mode[16] = "", access[16] = "";
    long pid = 0;
    unsigned device_major = 0, device_minor = 0;
    unsigned long long inode = 0;
    const char* colon = std::strchr(line, ':');
    // In the example line the device is hexadecimal and the inode decimal: major 254, minor 0,
    // inode 409489. A waiter's line puts "->" into `kind`, so "WRITE" meets %ld and only 3 of 7
    // fields are read, which skips it.
    if (colon == nullptr ||
        std::sscanf(colon + 1, " %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid,
                    &device_major, &device_minor, &inode) != 7 ||
        std::strcmp(kind, "FLOCK") != 0 || device_major != major(status.st_dev) ||
        device_minor != minor(status.st_dev) || inode != status.st_ino || pid <= 0) {
      continue;
    }
    std::string name;
    // The process may have ended already; it is then listed by its number alone.
    if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
      char text[64] = "";
      if (std::fgets(text, sizeof text, comm) != nullptr) name = text;
      std::fclose(comm);
      while (!name.empty() && name.back() == '\n') name.pop_back();
    }
    holders += std::string(holders.empty() ? "" : ", ") + "process " + std::to_string(pid) +
               (name.empty() ? std::string() : " (" + name + ")");
  }
  std::fclose(locks);
  return holders.empty() ? "another process" : holders;
}

// The handle gives up its descriptor first, so a throw cannot lead to a second close. After EINTR
// Linux has already released the descriptor; closing again could hit another file with the same
// number.
void FileHandle::Close() {
  const Native native = Release();
  if (native != kNoFile && ::close(Fd(native)) != 0 && errno != EINTR) {
    ThrowSystemError("write", path_, errno);
  }
}

// lstat() reports a link itself, not its target. Only a missing name or a parent that is no folder
// counts as absent; other failures, such as a denied folder, give kOther, so that they do not pass
// for a free name.
FileKind KindOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kAbsent : FileKind::kOther;
  }
  if (S_ISREG(status.st_mode)) return FileKind::kRegular;
  if (S_ISLNK(status.st_mode)) return FileKind::kSymbolicLink;
  if (S_ISDIR(status.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

FileHandle OpenForReadingFollowingLinks(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowSystemError("read", path, errno);
  FileHandle file(fd, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) ThrowSystemError("read", path, errno);
  // A folder can be opened for reading without an error, so it is turned away here.
  if (!S_ISREG(status.st_mode)) ThrowNotRegular("read", path, FileKind::kOther);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

TemporaryFile CreateTemporaryBeside(const fs::path& target) {
  // For "a/b.txt" the pattern is "a/b.txt.XXXXXX.tmp"; the 4 below is the length of ".tmp".
  // mkostemps() overwrites the X's in place, so `name` then holds the real path. The same folder
  // means the same file system, which RenameReplacing() needs.
  std::string name = (target.parent_path() / (target.filename().string() + ".XXXXXX.tmp")).string();
  // mkostemps creates the file exclusively (O_EXCL), which no link survives.
  const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) ThrowSystemError("create a temporary file beside", target, errno);
  SetNewFileMode(fd, name);
  return {FileHandle(fd, name), fs::path(name)};
}

// Follows links. A file that cannot be examined counts as read-only.
bool IsReadOnly(const fs::path& path) noexcept {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return true;
  // The write permission bits decide also for root, who could write anyway.
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

void CopyPermissions(const fs::path& model, FileHandle& file) {
  struct stat status {};
  if (::stat(model.c_str(), &status) != 0) ThrowSystemError("examine", model, errno);
  // 07777 takes the set-user-ID, set-group-ID and sticky bits along with the ordinary permissions.
  if (::fchmod(Fd(file.native_), status.st_mode & 07777) != 0) {
    ThrowSystemError("set the permissions of", file.Path(), errno);
  }
  // Only root may give the file back its owner; others keep their own.
  if (::fchown(Fd(file.native_), status.st_uid, status.st_gid) != 0) errno = 0;
}

// False also when nothing was there; links and folders are left alone.
bool RemoveRegularFile(const fs::path& path) noexcept {
  return KindOf(path) == FileKind::kRegular && ::unlink(path.c_str()) == 0;
}

}  // namespace veltramonde
