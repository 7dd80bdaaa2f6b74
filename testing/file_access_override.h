// For tests run as root that must see what an ordinary user sees: root's
// override of file permission bits, dropped.
#pragma once

namespace veltramonde::testing_support {

// Drops, for the calling thread only, the capabilities that let root open,
// read and search any file regardless of its permission bits
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). False when they could not be
// dropped. Run it on a thread of the test's own.
bool DropFileAccessOverride();

}  // namespace veltramonde::testing_support
