// The Windows twin of the service's files. Paths reach the system as UTF-16
// (path::c_str() is wchar_t here). A reparse point (a symbolic link, a
// junction) counts as a link: it is opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so never followed, and refused. Appending relies on the writers' own lock
// (the log's): a handle writes at the end found when it was opened.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/file_primitives.h"
#include "platform/windows/wide.h"

namespace veltramonde {

namespace fs = std::filesystem;
using file_primitives::Access;
using file_primitives::ThrowNotRegular;

namespace {

// Every handle lets others read, write, rename and delete the file, as a
// POSIX descriptor does.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Win(FileHandle::Native native) { return reinterpret_cast<HANDLE>(native); }
FileHandle::Native Native(HANDLE handle) { return reinterpret_cast<FileHandle::Native>(handle); }

// The system's reason for `error`, worded as on Linux where the two share a
// meaning, else the system's own text, else its number.
std::string Reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_SHARING_VIOLATION:
      return "another program has the file open";
    default:
      break;
  }
  return windows::SystemErrorText(error);
}

[[noreturn]] void ThrowSystemError(const char* what, const fs::path& path, DWORD error) {
  throw FileError(what, path, Reason(error));
}

// What an open handle reaches.
FileKind KindOfHandle(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return FileKind::kOther;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return FileKind::kOther;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kSymbolicLink;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  return FileKind::kRegular;
}

// Opens what stands at `path` without following a reparse point.
HANDLE OpenNoFollow(const fs::path& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The rights a handle opened for `access` asks for.
DWORD Rights(Access access) { return access == Access::kRead ? GENERIC_READ : GENERIC_WRITE; }

}  // namespace

namespace file_primitives {

FileHandle OpenExisting(const char* what, const fs::path& path, Access access) {
  const bool at_end = access == Access::kAppend;
  const FileKind kind = KindOf(path);
  if (kind == FileKind::kAbsent) ThrowSystemError(what, path, ERROR_FILE_NOT_FOUND);
  if (kind != FileKind::kRegular) ThrowNotRegular(what, path, kind);
  const HANDLE handle = OpenNoFollow(path, Rights(access), OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Something else took its place meanwhile.
    const FileKind now = KindOf(path);
    if (now != FileKind::kRegular && now != FileKind::kAbsent) ThrowNotRegular(what, path, now);
    ThrowSystemError(what, path, error);
  }
  FileHandle file(Native(handle), path);
  const FileKind opened = KindOfHandle(handle);
  if (opened != FileKind::kRegular) ThrowNotRegular(what, path, opened);
  LARGE_INTEGER none{};
  if (at_end && !::SetFilePointerEx(handle, none, nullptr, FILE_END)) {
    ThrowSystemError(what, path, ::GetLastError());
  }
  return file;
}

FileHandle CreateNew(const char* what, const fs::path& path, Access access) {
  const HANDLE handle = OpenNoFollow(path, Rights(access), CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return FileHandle();
    // A directory of that name answers "access denied".
    if (error == ERROR_ACCESS_DENIED && KindOf(path) != FileKind::kAbsent) return FileHandle();
    ThrowSystemError(what, path, error);
  }
  return FileHandle(Native(handle), path);
}

void RenameReplacing(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw FileError("give \"" + from.string() + "\" the name", to, Reason(::GetLastError()));
  }
}

}  // namespace file_primitives

std::string LinkTarget(const fs::path& link) {
  const HANDLE handle = ::CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  wchar_t buffer[MAX_PATH * 2];
  const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer, MAX_PATH * 2, 0);
  ::CloseHandle(handle);
  if (length == 0 || length >= MAX_PATH * 2) return {};
  std::wstring target(buffer, length);
  if (target.rfind(L"\\\\?\\", 0) == 0) target.erase(0, 4);
  return windows::Narrow(target);
}

void FileHandle::CloseNative(Native native) noexcept { ::CloseHandle(Win(native)); }

std::size_t FileHandle::ReadSome(char* buffer, std::size_t size) {
  DWORD read = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(Win(native_), buffer, asked, &read, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    ThrowSystemError("read", path_, error);
  }
  return read;
}

std::size_t FileHandle::ReadFull(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t n = ReadSome(buffer + filled, size - filled);
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

void FileHandle::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(Win(native_), bytes.data(), asked, &written, nullptr)) {
      ThrowSystemError("write", path_, ::GetLastError());
    }
    if (written == 0) ThrowSystemError("write", path_, ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
}

void FileHandle::Flush() {
  if (!::FlushFileBuffers(Win(native_))) ThrowSystemError("write", path_, ::GetLastError());
}

std::uint64_t FileHandle::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(Win(native_), &size)) {
    ThrowSystemError("examine", path_, ::GetLastError());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

void FileHandle::Truncate(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(Win(native_), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(Win(native_))) {
    ThrowSystemError("empty", path_, ::GetLastError());
  }
}

void FileHandle::Lock() {
  OVERLAPPED whole{};
  if (!::LockFileEx(Win(native_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ThrowSystemError("lock", path_, ::GetLastError());
  }
}

bool FileHandle::TryLock() {
  OVERLAPPED whole{};
  if (::LockFileEx(Win(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  ThrowSystemError("lock", path_, error);
}

std::string FileHandle::LockHolder() const {
  // Windows does not tell who holds a byte-range lock.
  return "another process";
}

void FileHandle::Close() {
  const Native native = Release();
  if (native != kNoFile && !::CloseHandle(Win(native))) {
    ThrowSystemError("write", path_, ::GetLastError());
  }
}

FileKind KindOf(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::kAbsent
                                                                          : FileKind::kOther;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kSymbolicLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::kOther;
  return FileKind::kRegular;
}

FileHandle OpenForReadingFollowingLinks(const fs::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowSystemError("read", path, ::GetLastError());
  FileHandle file(Native(handle), path);
  const FileKind kind = KindOfHandle(handle);
  if (kind != FileKind::kRegular) ThrowNotRegular("read", path, kind);
  return file;
}

TemporaryFile CreateTemporaryBeside(const fs::path& target) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) suffix += kLetters[letter(random)];
    suffix += ".tmp";
    fs::path name = target;
    name += suffix;
    // CREATE_NEW creates the file exclusively, which no link survives.
    FileHandle file = file_primitives::CreateNew("create a temporary file beside", name, Access::kWrite);
    if (file.IsOpen()) return {std::move(file), name};
  }
  ThrowSystemError("create a temporary file beside", target, ERROR_FILE_EXISTS);
}

bool IsReadOnly(const fs::path& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return true;
  // The file's access rules may still keep this process from writing it.
  const HANDLE handle = OpenNoFollow(path, FILE_WRITE_DATA, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(handle);
  return false;
}

void CopyPermissions(const fs::path&, FileHandle&) {
  // A replacement keeps the access rules its folder gives it; the old file
  // was writable (the log refuses a read-only one), so there is no
  // read-only attribute to carry over.
}

bool RemoveRegularFile(const fs::path& path) noexcept {
  return KindOf(path) == FileKind::kRegular && ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace veltramonde
