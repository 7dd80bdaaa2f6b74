#include "platform/cycle_lock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>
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
    if (::flock(handle.Descriptor(), LOCK_EX | LOCK_NB) == 0) {
      return std::unique_ptr<CycleLock>(new CycleLock(std::move(handle)));
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      throw Error("Cannot lock " + file.string() + ": " + std::strerror(error));
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

CycleLock::~CycleLock() = default;  // closing the file releases the lock

}  // namespace veltramonde
