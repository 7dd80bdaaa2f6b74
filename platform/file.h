// Files in the service's folder, opened, created and replaced without ever
// following a symbolic link.
//
// The service's folder is writable by the service's group, so anyone in it
// may plant a link there under the name of one of the service's files. No
// call here reads, writes, creates or replaces the file such a link points
// to: a symbolic link at `path` (its last component; the folders above it
// are followed as usual) is refused with LinkRefused and left as it is.
// Every other failure raises FileError naming the path and the system's
// reason.
//
// A file these calls create is readable and writable by its owner and
// readable by its group, nothing for others (mode 0640), whatever the umask.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace veltramonde {

// A file could not be opened, created or replaced. The message is
// "Cannot <action> "<path>": <reason>".
class FileError : public Error {
 public:
  FileError(const std::string& action, const std::filesystem::path& path, std::string reason);
  // The system's reason, or what stood in the way.
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A symbolic link stands where a file was to be opened, created or
// replaced. The reason names what it points to and says to remove it.
class LinkRefused : public FileError {
 public:
  LinkRefused(const std::string& action, const std::filesystem::path& link);
};

// An open file, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The system's descriptor, -1 when none is open.
  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes the file. Raises FileError naming `path` when the system reports
  // a failure (a write that did not reach the disk, say).
  void Close(const std::filesystem::path& path);

 private:
  int Release() noexcept;
  int fd_ = -1;
};

// What stands at a path, a symbolic link not followed.
enum class FileKind { kAbsent, kRegular, kSymbolicLink, kDirectory, kOther };

// What stands at `path`. A path that cannot be examined (a folder above it
// that may not be searched, say) counts as kOther.
FileKind KindOf(const std::filesystem::path& path);

// "a symbolic link", "a directory", ... for messages.
std::string KindName(FileKind kind);

// Opens the regular file at `path` for reading. Raises LinkRefused for a
// link and FileError when it is missing, is not a regular file (a FIFO is never
// waited for) or cannot be opened.
FileHandle OpenForReading(const std::filesystem::path& path);

// Opens the regular file at `path` for appending. Raises as OpenForReading.
FileHandle OpenForAppending(const std::filesystem::path& path);

// Opens the regular file at `path` for writing from its start: creates it
// when absent, empties it when it is a regular file. Raises LinkRefused for
// a link and FileError for anything else that stands there (left untouched) or
// when it cannot be created.
FileHandle OpenForWriting(const std::filesystem::path& path);

// Creates the file `path`, which must not exist. Raises LinkRefused when a
// link stands there, FileError when anything else does or it cannot be
// created.
FileHandle CreateExclusive(const std::filesystem::path& path);

// A new file of a name of its own beside `target`:
// "<target's name>.XXXXXX.tmp". Raises FileError when it cannot be created.
struct TemporaryFile {
  FileHandle file;
  std::filesystem::path path;
};
TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target);

// Opens `path` to hold an advisory lock on it, creating it when absent. The
// file is opened read-only: a lock needs no write access, so a lock file
// that another user made can still be locked. Raises LinkRefused for a link
// and FileError when it is not a regular file or cannot be opened.
FileHandle OpenLockFile(const std::filesystem::path& path);

// Gives the file `from` the name `to`, replacing a regular file of that
// name. Refuses, leaving both names as they are, when a link (LinkRefused)
// or anything but a regular file (FileError) stands at `to`. Raises
// FileError when the rename fails.
void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the regular file `path`; anything else there (a link, a
// directory) stays. Returns whether a file was removed. Never throws.
bool RemoveRegularFile(const std::filesystem::path& path) noexcept;

}  // namespace veltramonde
