#include "platform/cycle_lock.h"

#include <thread>

#include "core/error.h"

namespace veltramonde {

std::unique_ptr<CycleLock> CycleLock::Acquire(const std::filesystem::path& file,
                                              std::chrono::milliseconds wait) {
  // Never through a link; read-only, so that any user who may run a cycle
  // can lock the file, whoever made it.
  FileHandle handle = OpenLockFile(file);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    try {
      if (handle.TryLock()) return std::unique_ptr<CycleLock>(new CycleLock(std::move(handle)));
    } catch (const FileError& failure) {
      throw Error("Cannot lock " + file.string() + ": " + failure.Reason());
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

CycleLock::~CycleLock() = default;  // closing the file releases the lock

}  // namespace veltramonde
