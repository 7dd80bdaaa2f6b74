/*
 * Gives the process's own ID as a 64-bit number.
 */
#include "platform/process.h"

#include <unistd.h>

namespace veltramonde {

std::int64_t ProcessId() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace veltramonde
