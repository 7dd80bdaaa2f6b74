// Links and FIFOs made by tests, on whichever system they run, so that the
// tests of every layer can plant one where the service keeps a file.
//
// Header-only test support. Each call says whether the system made the
// thing: Windows makes a symbolic link only with a privilege (or developer
// mode), Wine 8 answers success and makes nothing, and Windows has no FIFO
// in a folder. A test skips its cases for what could not be made.
#pragma once

#include <filesystem>
#include <system_error>

// The only place outside platform/'s twins that asks which system it runs
// on: making a link or a FIFO has no call common to both.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace veltramonde::testing_support {

// Makes `link` a symbolic link to `target` (which need not exist). True when
// a link now stands there.
inline bool MakeSymbolicLink(const std::filesystem::path& target,
                             const std::filesystem::path& link) {
#ifdef _WIN32
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (0x2): developer mode.
  ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2);
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
#endif
}

// Whether `path` is a symbolic link (a reparse point on Windows).
inline bool IsSymbolicLink(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
#endif
}

// Makes a FIFO at `path`. False where the system has none in a folder.
inline bool MakeFifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Whether links can be made here at all: tries one in `scratch` and removes it.
inline bool CanMakeSymbolicLinks(const std::filesystem::path& scratch) {
  const std::filesystem::path probe = scratch / "link-probe";
  const bool made = MakeSymbolicLink(scratch / "link-probe-target", probe);
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return made;
}

}  // namespace veltramonde::testing_support
