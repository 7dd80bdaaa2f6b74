#include "platform/library.h"

#include <windows.h>

#include <string>

#include "core/error.h"
#include "platform/windows/wide.h"

namespace veltramonde {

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
      throw Error("Cannot load \"" + shown + "\": it is not a 64-bit library");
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

std::optional<std::filesystem::path> SystemRegistryFolder(const std::string& key,
                                                          const std::string& value) {
  const std::wstring wide_key = windows::Wide(key);
  const std::wstring wide_value = windows::Wide(value);
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                   nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                   text.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace veltramonde
