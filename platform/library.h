// Functions of a shared library loaded at run time (a DLL on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace veltramonde {

// The library was loaded but lacks the function asked for.
class MissingFunction : public Error {
 public:
  MissingFunction(const std::string& library, const std::string& function)
      : Error("\"" + library + "\" has no function " + function), library_(library) {}
  const std::string& Library() const { return library_; }

 private:
  std::string library_;
};

// The address of the function `name` in the shared library `library`, which
// is loaded on the first call and stays loaded for the life of the process.
// `library` is a full path, or a bare file name that is looked for only in
// the system's own library folders (on Windows the system folder, never the
// program's or the working folder). Throws MissingFunction when the library
// lacks it, Error saying why when the library cannot be loaded (missing, not
// built for this processor). Thread-safe.
void* LoadedFunction(const std::filesystem::path& library, const char* name);

// The file of the shared library (or the program) that holds the code at
// `address`, such as a function of a library the program links or loaded;
// none when the system cannot tell.
std::optional<std::filesystem::path> LibraryHolding(const void* address);

// The folder that the text value `value` of the key `key` under
// HKEY_LOCAL_MACHINE names (Windows' 64-bit registry view); none when there
// is no such value. Debian has no registry: always none there.
std::optional<std::filesystem::path> SystemRegistryFolder(const std::string& key,
                                                          const std::string& value);

}  // namespace veltramonde
