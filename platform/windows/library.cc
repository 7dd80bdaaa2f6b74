#include "platform/library.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/windows/wide.h"

namespace veltramonde {
namespace {

// The word size of the Windows library file `path`, from the machine type
// in its header: 32 for x86, 64 for x64 and ARM64; none when the file
// cannot be read or has no such header.
std::optional<int> LibraryFileBits(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto read_at = [&](LONG offset, void* into, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, into, size, &read, nullptr) && read == size;
  };
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  const bool read =
      read_at(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0 &&
      read_at(dos.e_lfanew, &signature, sizeof signature) && signature == IMAGE_NT_SIGNATURE &&
      read_at(dos.e_lfanew + static_cast<LONG>(sizeof signature), &header, sizeof header);
  CloseHandle(file);
  if (!read) return std::nullopt;
  switch (header.Machine) {
    case IMAGE_FILE_MACHINE_I386:
      return 32;
    case IMAGE_FILE_MACHINE_AMD64:
    case 0xAA64:  // ARM64
      return 64;
    default:
      return std::nullopt;
  }
}

// Where the loader finds a library named `library`: its full path, or a
// bare name in the system folder (the 32-bit one for a 32-bit program, to
// which file access is redirected as the loader's is).
std::filesystem::path LibraryFile(const std::filesystem::path& library) {
  if (library.has_parent_path()) return library;
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) return library;
  folder.resize(length);
  return std::filesystem::path(folder) / library;
}

}  // namespace

void* LoadedFunction(const std::filesystem::path& library, const char* name) {
  // A full path: the library's own folder is searched for what it needs. A
  // bare name: only the system folder.
  const DWORD search = library.has_parent_path()
                           ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                           : LOAD_LIBRARY_SEARCH_SYSTEM32;
  const std::string shown = windows::Narrow(library.wstring());
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, search);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    if (error == ERROR_BAD_EXE_FORMAT) {
      const std::optional<int> bits = LibraryFileBits(LibraryFile(library));
      if (bits && *bits != kProgramBits) throw WrongWordSize(shown, *bits);
      throw Error("Cannot load \"" + shown + "\": it is not a library for this processor (" +
                  std::to_string(kProgramBits) + "-bit Windows)");
    }
    throw Error("Cannot load \"" + shown + "\": " + windows::SystemErrorText(error));
  }
  FARPROC function = GetProcAddress(module, name);
  if (function == nullptr) throw MissingFunction(shown, name);
  return reinterpret_cast<void*>(function);
}

std::optional<std::filesystem::path> LibraryHolding(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return std::nullopt;
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name);
    }
    name.resize(name.size() * 2);
  }
}

std::vector<std::filesystem::path> SystemRegistryFolders(const std::string& key,
                                                         const std::string& value) {
  const std::wstring wide_key = windows::Wide(key);
  const std::wstring wide_value = windows::Wide(value);
  // This program's view first. A 32-bit Windows has one view only: there
  // the other view's flag is refused, which reads as no value.
  const DWORD own = kProgramBits == 64 ? RRF_SUBKEY_WOW6464KEY : RRF_SUBKEY_WOW6432KEY;
  const DWORD other = kProgramBits == 64 ? RRF_SUBKEY_WOW6432KEY : RRF_SUBKEY_WOW6464KEY;
  std::vector<std::filesystem::path> folders;
  for (const DWORD view : {own, other}) {
    const DWORD flags = RRF_RT_REG_SZ | view;
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                     nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
      continue;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                     text.data(), &size) != ERROR_SUCCESS) {
      continue;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (text.empty()) continue;
    const std::filesystem::path folder(text);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

}  // namespace veltramonde
