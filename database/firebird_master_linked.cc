#include "database/firebird_master.h"
#include "platform/library.h"

namespace veltramonde {

// The client is linked into the program: there is nothing to choose.
void ChooseFirebirdClient(const std::filesystem::path&) {}

Firebird::IMaster* FirebirdMaster() { return Firebird::fb_get_master_interface(); }

std::optional<std::filesystem::path> FirebirdClientLibrary() {
  return LibraryHolding(reinterpret_cast<const void*>(&Firebird::fb_get_master_interface));
}

}  // namespace veltramonde
