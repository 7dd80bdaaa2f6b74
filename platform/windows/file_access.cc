// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/file_access.h"

namespace veltramonde {

std::optional<std::string> WhyNotReplaceable(const std::filesystem::path&) {
  return "file access checks are not available in this Windows build yet";
}

}  // namespace veltramonde
