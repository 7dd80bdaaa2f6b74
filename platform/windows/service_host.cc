// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/service_host.h"

#include "core/error.h"

namespace veltramonde {

struct ControlRequests::Channel {};

ControlRequests::ControlRequests(bool, ControlRequest) {
  throw Error("Control requests are not available in this Windows build yet");
}
ControlRequests::~ControlRequests() = default;
ControlRequest ControlRequests::Wait() { return ControlRequest::kStop; }
void ControlRequests::Post(ControlRequest) {}

void SystemdNotify(const std::string&) {}
void ReportHostFailure(const std::string&) {}
void ReportHostNotice(const std::string&) {}
void InstallFatalSignalReport() {}

}  // namespace veltramonde
