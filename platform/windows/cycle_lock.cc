// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/cycle_lock.h"

#include "core/error.h"

namespace veltramonde {

std::unique_ptr<CycleLock> CycleLock::Acquire(const std::filesystem::path&,
                                              std::chrono::milliseconds) {
  throw Error("The cycle lock is not available in this Windows build yet");
}

CycleLock::~CycleLock() = default;

}  // namespace veltramonde
