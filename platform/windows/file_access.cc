// The Windows twin: Windows files carry access rules (ACLs), not the owner,
// group and others of POSIX. Replacing a file needs the right to delete it
// (or the folder's right to delete its children) and no read-only attribute.
#include "platform/file_access.h"

#include <windows.h>

#include "platform/file.h"

namespace veltramonde {

std::optional<std::string> EveryoneMayRead(const std::filesystem::path&) {
  // Not examined: who reads the settings file follows from its folder's
  // access rules, which the installation sets.
  return std::nullopt;
}

std::optional<std::string> EveryoneMayChange(const std::filesystem::path&) {
  // Not examined, as for EveryoneMayRead.
  return std::nullopt;
}

std::optional<std::string> WhyNotReplaceable(const std::filesystem::path& file) {
  const FileKind kind = KindOf(file);
  if (kind == FileKind::kAbsent) return std::nullopt;
  if (kind == FileKind::kSymbolicLink) return "it is a symbolic link";
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return "it is read-only";
  }
  // A rename over the file needs the right to delete it.
  const HANDLE handle = ::CreateFileW(
      file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) {
      return std::string(
          "this user may not replace it (the access rules of the file or of its "
          "folder forbid it)");
    }
    return std::nullopt;
  }
  ::CloseHandle(handle);
  return std::nullopt;
}

}  // namespace veltramonde
