// Functions of a shared library loaded at run time (a DLL on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// This program's word size, in bits: 64, or 32 for the 32-bit Windows
// executable. A library it loads must have the same.
constexpr int kProgramBits = static_cast<int>(sizeof(void*) * 8);

// The library was found but is built for another word size than this
// program's (a 32-bit library for a 64-bit program, or the reverse).
class WrongWordSize : public Error {
 public:
  WrongWordSize(const std::string& library, int library_bits)
      : Error("Cannot load \"" + library + "\": it is a " + std::to_string(library_bits) +
              "-bit library, and this program is " + std::to_string(kProgramBits) + "-bit"),
        library_bits_(library_bits) {}
  int LibraryBits() const { return library_bits_; }

 private:
  int library_bits_;
};

// The address of the function `name` in the shared library `library`, which
// is loaded on the first call and stays loaded for the life of the process.
// `library` is a full path, or a bare file name that is looked for only in
// the system's own library folders (on Windows the system folder, never the
// program's or the working folder). Throws MissingFunction when the library
// lacks it, WrongWordSize when it is built for the other word size, Error
// saying why when it cannot be loaded otherwise (missing, built for another
// processor). Thread-safe.
void* LoadedFunction(const std::filesystem::path& library, const char* name);

// The file of the shared library (or the program) that holds the code at
// `address`, such as a function of a library the program links or loaded;
// none when the system cannot tell.
std::optional<std::filesystem::path> LibraryHolding(const void* address);

// The folders that the text value `value` of the key `key` under
// HKEY_LOCAL_MACHINE names: first in the registry's view of this program's
// word size (where a 64-bit Windows records what a program of that word
// size installed), then in the other view; each folder once. Empty on
// Debian, which has no registry.
std::vector<std::filesystem::path> SystemRegistryFolders(const std::string& key,
                                                         const std::string& value);

}  // namespace veltramonde
