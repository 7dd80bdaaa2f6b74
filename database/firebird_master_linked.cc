#include "database/firebird_master.h"

namespace veltramonde {

// The client is linked into the program: there is nothing to choose.
void ChooseFirebirdClient(const std::filesystem::path&) {}

Firebird::IMaster* FirebirdMaster() { return Firebird::fb_get_master_interface(); }

}  // namespace veltramonde
