#include "platform/file.h"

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

}  // namespace veltramonde
