// A loopback port for a test that needs one where nothing listens.
#pragma once

namespace veltramonde::testing_support {

// A loopback port where nothing listens (one that was free a moment ago).
int UnusedPort();

}  // namespace veltramonde::testing_support
