// The few file calls that each system's twin provides (platform/posix/file.cc,
// platform/windows/file.cc). platform/file.cc writes the calls of file.h
// that need nothing of a system of their own once, over these. For the file
// layer only; the rest of the tree uses file.h.
#pragma once

#include <filesystem>

#include "platform/file.h"

namespace veltramonde::file_primitives {

// What a handle is opened for. kAppend writes at the file's end.
enum class Access { kRead, kWrite, kAppend };

// Opens the existing regular file at `path` for `access`, never through a
// link and never waiting on a FIFO. Raises LinkRefused for a link, FileError
// ("Cannot <action> ...") when it is missing, is not a regular file or
// cannot be opened.
FileHandle OpenExisting(const char* action, const std::filesystem::path& path, Access access);

// Creates `path` exclusively (no link survives that) for `access`, with the
// access of new files (file.h). Returns an unopened handle when something
// stands there already; raises FileError when it cannot be created.
FileHandle CreateNew(const char* action, const std::filesystem::path& path, Access access);

// Gives the file `from` the name `to`, replacing what stands there, as one
// step. Raises FileError ("Cannot give "<from>" the name "<to>"").
void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Raises LinkRefused for a link, else FileError saying that `path` is
// `kind`, not a regular file, and was left as it is.
[[noreturn]] void ThrowNotRegular(const char* action, const std::filesystem::path& path,
                                  FileKind kind);

}  // namespace veltramonde::file_primitives
