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
// On Windows it gets the access its folder passes on to new files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
// What the symbolic link at `link` points to, as text; "" when that cannot
// be read. For messages only.
std::string LinkTarget(const std::filesystem::path& link);

class LinkRefused : public FileError {
 public:
  LinkRefused(const std::string& action, const std::filesystem::path& link);
};

// An open file, closed with its owner. It knows the path it was opened at,
// which every failure it raises names.
//
// The handle is the system's own, kept as a number so that this header
// carries no system header: a POSIX file descriptor, or a Windows HANDLE
// converted to an integer; kNoFile when none is open.
class FileHandle {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNoFile = -1;

  FileHandle() = default;
  FileHandle(Native native, std::filesystem::path path) : native_(native), path_(std::move(path)) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept
      : native_(other.Release()), path_(std::move(other.path_)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return native_ != kNoFile; }
  const std::filesystem::path& Path() const { return path_; }

  // Reads at most `size` bytes into `buffer`. Returns how many, 0 at the end
  // of the file. REQUIRES: open for reading. Raises FileError ("read").
  std::size_t ReadSome(char* buffer, std::size_t size);
  // Reads until `size` bytes are in `buffer` or the file ends; returns how
  // many. Raises as ReadSome.
  std::size_t ReadFull(char* buffer, std::size_t size);
  // Writes all of `bytes`. REQUIRES: open for writing or appending. Raises
  // FileError ("write"); some of the bytes may then be written.
  void WriteAll(std::string_view bytes);
  // Waits until what was written is on the disk. Raises FileError ("write").
  void Flush();
  // The size of the file in bytes. Raises FileError ("examine").
  std::uint64_t Size() const;
  // Cuts the file to `size` bytes. REQUIRES: open for writing or appending.
  // Raises FileError ("empty").
  void Truncate(std::uint64_t size);

  // Takes an exclusive advisory lock on the whole file, waiting for another
  // holder (another process, or another handle of this one) to let go; the
  // lock lasts until the handle is closed. Raises FileError ("lock").
  void Lock();
  // Takes the lock as Lock does when nobody holds it; returns false at once
  // when someone does. Raises FileError ("lock") on other failures.
  bool TryLock();
  // Takes the lock as Lock does, but waits at most `wait` for a holder to
  // let go; returns false when it is held still. Raises as TryLock.
  bool LockWithin(std::chrono::milliseconds wait);
  // Who holds the lock on this file, in words for a message: "process 1234
  // (name)" where the system tells (Debian lists the holders of flock
  // locks), otherwise "another process". Never throws.
  std::string LockHolder() const;

  // Closes the file. Raises FileError when the system reports a failure (a
  // write that did not reach the disk, say).
  void Close();

 private:
  friend void CopyPermissions(const std::filesystem::path& model, FileHandle& file);
  Native Release() noexcept;
  static void CloseNative(Native native) noexcept;  // each system's own
  Native native_ = kNoFile;
  std::filesystem::path path_;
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

// Opens the file at `path` for reading as an ordinary program would,
// following a symbolic link, but only when what it reaches is a regular
// file (never waiting on a FIFO or a device). Raises FileError otherwise.
// For files that are the operator's, not the service's (the settings file).
FileHandle OpenForReadingFollowingLinks(const std::filesystem::path& path);

// Opens the regular file at `path` for appending: writes go to its end.
// Writers in several processes take turns under a lock of their own (on
// Windows the end is the one found when the file was opened). Raises as
// OpenForReading.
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

// Gives `file` the whole content `text` in one step, as LevelDB's
// WriteStringToFile does over its Env: the text goes to a file of this
// process beside it ("<file>.<process id>.tmp", made anew, never through a
// link), flushed to the disk when `flush`, which then takes the name `file`
// by ReplaceByRename. A reader sees the old file or the new one, never half
// of one. On failure the temporary file is removed and `file` is as it was;
// raises LinkRefused or FileError, whose action says which step failed.
void ReplaceFileContents(const std::filesystem::path& file, std::string_view text, bool flush);

// Whether the file at `path` (which exists) may not be written: it carries
// no write permission (no write bit at all on POSIX, also for root; the
// read-only attribute on Windows) or this process may not open it for
// writing. Never throws; a file that cannot be examined counts as read-only.
bool IsReadOnly(const std::filesystem::path& path) noexcept;

// Gives `file`, a replacement being written for the file at `model`, the
// permissions of `model` and, when this process may, its owner (POSIX). On
// Windows a replacement keeps the access its folder gives it and nothing is
// copied. Raises FileError ("set the permissions of").
void CopyPermissions(const std::filesystem::path& model, FileHandle& file);

// Removes the regular file `path`; anything else there (a link, a
// directory) stays. Returns whether a file was removed. Never throws.
bool RemoveRegularFile(const std::filesystem::path& path) noexcept;

}  // namespace veltramonde
