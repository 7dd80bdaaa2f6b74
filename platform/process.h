// This process, as the system knows it.
#pragma once

#include <cstdint>

namespace veltramonde {

// The system's number for this process (its pid; on Windows its process
// id), for names of temporary files and for the status file.
std::int64_t ProcessId();

}  // namespace veltramonde
