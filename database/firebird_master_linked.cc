#include "database/firebird_master.h"

namespace veltramonde {

// The client is linked into the program.
Firebird::IMaster* FirebirdMaster() { return Firebird::fb_get_master_interface(); }

}  // namespace veltramonde
