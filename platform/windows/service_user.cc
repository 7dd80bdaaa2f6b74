#include "platform/service_user.h"

namespace veltramonde {

// On Windows the service's folder has no group to switch to: the cycles run
// by hand run as whoever starts them, as the service runs as its own
// account. Nothing to do.
std::optional<std::string> FolderServiceUser(const std::filesystem::path&) { return {}; }

std::optional<std::string> SwitchToFolderUser(const std::filesystem::path&) { return {}; }

std::optional<std::string> AnswerAsUser(const std::string& user,
                                        const std::function<std::optional<std::string>()>&) {
  throw Error("Cannot act as the user \"" + user + "\": Windows has no such switch here.");
}

}  // namespace veltramonde
