// Functions of a shared library loaded at run time (a DLL on Windows).
#pragma once

#include <filesystem>

namespace veltramonde {

// The address of the function `name` in the shared library `library`, which
// is loaded on the first call and stays loaded for the life of the process.
// `library` is a full path, or a bare file name that is looked for only in
// the system's own library folders (on Windows the system folder, never the
// program's or the working folder). Throws Error saying which library or
// function was missing and why. Thread-safe.
void* LoadedFunction(const std::filesystem::path& library, const char* name);

}  // namespace veltramonde
