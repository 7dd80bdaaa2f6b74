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
  if (function == nullptr) throw Error("\"" + shown + "\" has no function " + name);
  return reinterpret_cast<void*>(function);
}

}  // namespace veltramonde
