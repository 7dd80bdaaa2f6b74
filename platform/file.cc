#include "platform/file.h"

#include "platform/file_primitives.h"
#include "platform/process.h"

#include <thread>

namespace veltramonde {

namespace fs = std::filesystem;

FileError::FileError(const std::string& action, const fs::path& path, std::string reason)
    : Error("Cannot " + action + " \"" + path.string() + "\": " + reason),
      reason_(std::move(reason)) {}

namespace {

std::string LinkReason(const fs::path& link) {
  const std::string target = LinkTarget(link);
  return "it is a symbolic link" + (target.empty() ? std::string() : " (to \"" + target + "\")") +
         ", refused and left as it is: a link in the service's folder could make the service "
         "change any file of this computer. Remove the link; the service makes its own files";
}

}  // namespace

LinkRefused::LinkRefused(const std::string& action, const fs::path& link)
    : FileError(action, link, LinkReason(link)) {}

FileHandle::~FileHandle() {
  if (IsOpen()) CloseNative(native_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) CloseNative(native_);
    native_ = other.Release();
    path_ = std::move(other.path_);
  }
  return *this;
}

bool FileHandle::LockWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!TryLock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

FileHandle::Native FileHandle::Release() noexcept {
  const Native native = native_;
  native_ = kNoFile;
  return native;
}

std::string KindName(FileKind kind) {
  switch (kind) {
    case FileKind::kAbsent:
      return "missing";
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kSymbolicLink:
      return "a symbolic link";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kOther:
      break;
  }
  return "a device, FIFO or socket";
}

namespace file_primitives {

void ThrowNotRegular(const char* action, const fs::path& path, FileKind kind) {
  if (kind == FileKind::kSymbolicLink) throw LinkRefused(action, path);
  throw FileError(action, path,
                  "it is " + KindName(kind) + ", not a regular file; it was left as it is");
}

}  // namespace file_primitives

using file_primitives::Access;

namespace {

// Creates `path` or, when a file stands there, opens it. Tries again when
// what stood there vanishes between the two.
FileHandle CreateOrOpen(const char* action, const fs::path& path, Access access) {
  for (int attempt = 0;; ++attempt) {
    FileHandle created = file_primitives::CreateNew(action, path, access);
    if (created.IsOpen()) return created;
    try {
      return file_primitives::OpenExisting(action, path, access);
    } catch (const LinkRefused&) {
      throw;
    } catch (const FileError&) {
      if (attempt >= 3 || KindOf(path) != FileKind::kAbsent) throw;
    }
  }
}

}  // namespace

FileHandle OpenForReading(const fs::path& path) {
  return file_primitives::OpenExisting("read", path, Access::kRead);
}

FileHandle OpenForAppending(const fs::path& path) {
  return file_primitives::OpenExisting("write", path, Access::kAppend);
}

FileHandle OpenForWriting(const fs::path& path) {
  FileHandle file = CreateOrOpen("create", path, Access::kWrite);
  if (file.Size() > 0) file.Truncate(0);
  return file;
}

FileHandle CreateExclusive(const fs::path& path) {
  FileHandle file = file_primitives::CreateNew("create", path, Access::kWrite);
  if (!file.IsOpen()) {
    const FileKind kind = KindOf(path);
    if (kind == FileKind::kSymbolicLink) throw LinkRefused("create", path);
    throw FileError("create", path,
                    KindName(kind) + " of that name is already there; it was left as it is");
  }
  return file;
}

FileHandle OpenLockFile(const fs::path& path) {
  return CreateOrOpen("open the lock file", path, Access::kRead);
}

void ReplaceByRename(const fs::path& from, const fs::path& to) {
  const FileKind kind = KindOf(to);
  if (kind != FileKind::kAbsent && kind != FileKind::kRegular) {
    file_primitives::ThrowNotRegular("replace", to, kind);
  }
  file_primitives::RenameReplacing(from, to);
}

void ReplaceFileContents(const fs::path& file, std::string_view text, bool flush) {
  fs::path temporary = file;
  temporary += "." + std::to_string(ProcessId()) + ".tmp";
  try {
    // One that an earlier process of the same number left goes first.
    RemoveRegularFile(temporary);
    FileHandle out = CreateExclusive(temporary);
    out.WriteAll(text);
    if (flush) out.Flush();
    out.Close();
    ReplaceByRename(temporary, file);
  } catch (const FileError&) {
    RemoveRegularFile(temporary);
    throw;
  }
}

}  // namespace veltramonde
