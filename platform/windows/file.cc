// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/file.h"

namespace veltramonde {

namespace {

[[noreturn]] void Unavailable(const char* action, const std::filesystem::path& path) {
  throw FileError(action, path, "not available in this Windows build yet");
}

}  // namespace

FileError::FileError(const std::string& action, const std::filesystem::path& path,
                     std::string reason)
    : Error("Cannot " + action + " \"" + path.string() + "\": " + reason),
      reason_(std::move(reason)) {}

LinkRefused::LinkRefused(const std::string& action, const std::filesystem::path& link)
    : FileError(action, link, "it is a link") {}

FileHandle::~FileHandle() = default;
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  fd_ = other.Release();
  return *this;
}
int FileHandle::Release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}
void FileHandle::Close(const std::filesystem::path&) { fd_ = -1; }

FileKind KindOf(const std::filesystem::path&) { return FileKind::kOther; }
std::string KindName(FileKind) { return "a file"; }
FileHandle OpenForReading(const std::filesystem::path& path) { Unavailable("read", path); }
FileHandle OpenForAppending(const std::filesystem::path& path) { Unavailable("append to", path); }
FileHandle OpenForWriting(const std::filesystem::path& path) { Unavailable("write", path); }
FileHandle CreateExclusive(const std::filesystem::path& path) { Unavailable("create", path); }
TemporaryFile CreateTemporaryBeside(const std::filesystem::path& target) {
  Unavailable("create a file beside", target);
}
FileHandle OpenLockFile(const std::filesystem::path& path) { Unavailable("lock", path); }
void ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path&) {
  Unavailable("rename", from);
}
bool RemoveRegularFile(const std::filesystem::path&) noexcept { return false; }

}  // namespace veltramonde
