/*
 * Gives the calling process's Windows id, widened to a signed 64-bit integer.
 */
#include "platform/process.h"

#include <windows.h>

namespace veltramonde {

std::int64_t ProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

}  // namespace veltramonde
