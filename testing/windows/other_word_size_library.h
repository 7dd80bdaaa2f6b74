// A stand-in for a library of the other word size than the test program's
// (a 32-bit Firebird client beside the 64-bit program, or the reverse), for
// the Windows build's tests.
#pragma once

#include <filesystem>

namespace veltramonde::testing_windows {

// Writes at `file` the headers of a Windows library (a DLL without
// sections) built for the other word size, and nothing else: enough for
// the loader to refuse it as a library of the wrong format.
void WriteOtherWordSizeLibrary(const std::filesystem::path& file);

}  // namespace veltramonde::testing_windows
