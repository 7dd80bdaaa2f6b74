// The lock that lets one export cycle run at a time on this computer,
// whichever process runs it (the service, "-once").
//
// An advisory exclusive lock (FileHandle::TryLock) on a lock file; the lock is the
// process's for as long as the CycleLock object lives, and the system drops
// it when the process ends, however it ends. The file itself stays.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/file.h"

namespace veltramonde {

class CycleLock {
 public:
  // Takes the lock on `file` (created, mode 0640, when absent), waiting at
  // most `wait` for another holder to let go; a wait of zero tries once.
  // Returns null when another process still holds it. The file is opened
  // read-only and never through a link (see platform/file.h): throws
  // LinkRefused when a link stands there, Error when the file cannot be
  // opened or locked for another reason.
  static std::unique_ptr<CycleLock> Acquire(const std::filesystem::path& file,
                                            std::chrono::milliseconds wait);
  ~CycleLock();
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;

 private:
  explicit CycleLock(FileHandle file) : file_(std::move(file)) {}
  FileHandle file_;
};

}  // namespace veltramonde
