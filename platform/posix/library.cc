/*
 * Loads shared libraries, finds functions in them, and tells which file a loaded address came
 * from.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <string>

#include "core/error.h"

namespace veltramonde {

void* LoadedFunction(const std::filesystem::path& library, const char* name) {
  // RTLD_NOW makes unresolved functions fail here and not at a later call. The library is not
  // closed again, since the returned pointer leads into it.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw Error("Cannot load \"" + library.string() + "\": " + (reason ? reason : "unknown error"));
  }
  ::dlerror();
  void* function = ::dlsym(handle, name);
  if (function == nullptr) {
    throw MissingFunction(library.string(), name);
  }
  return function;
}

std::optional<std::filesystem::path> LibraryHolding(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return std::nullopt;
  }
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(info.dli_fname, error);
  // Without a resolvable path, the loader's own name for the library is given.
  return error ? std::filesystem::path(info.dli_fname) : resolved;
}

std::vector<std::filesystem::path> SystemRegistryFolders(const std::string&, const std::string&) {
  return {};
}

}  // namespace veltramonde
