// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/service_user.h"

namespace veltramonde {

std::optional<std::string> SwitchToFolderUser(const std::filesystem::path&) { return {}; }

}  // namespace veltramonde
