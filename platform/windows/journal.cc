// Stub, replaced by the integrator: lets the Windows build link until the
// real twin arrives. Every call that would need the system fails plainly.
#include "platform/journal.h"

#include "core/error.h"

namespace veltramonde {

std::unique_ptr<Journal> SystemJournal() {
  throw Error("The system journal is not available in this Windows build yet");
}

}  // namespace veltramonde
