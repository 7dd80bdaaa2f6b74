#include "platform/library.h"

#include <dlfcn.h>

#include <string>

#include "core/error.h"

namespace veltramonde {

void* LoadedFunction(const std::filesystem::path& library, const char* name) {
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

std::optional<std::filesystem::path> SystemRegistryFolder(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace veltramonde
