#include <string>

#include "database/connection.h"
#include "database/firebird_master.h"
#include "platform/library.h"

namespace veltramonde {

// The client that an installed 64-bit Firebird (3.0 or later) puts into the
// system folder, loaded on first use; a failure to load it is kept and
// reported to every caller.
Firebird::IMaster* FirebirdMaster() {
  using EntryPoint = Firebird::IMaster*();
  struct Client {
    EntryPoint* entry = nullptr;
    std::string failure;
  };
  static const Client client = [] {
    Client loaded;
    try {
      loaded.entry = reinterpret_cast<EntryPoint*>(
          LoadedFunction("fbclient.dll", "fb_get_master_interface"));
    } catch (const Error& error) {
      loaded.failure = error.what();
    }
    return loaded;
  }();
  if (client.entry == nullptr) {
    throw DatabaseError("The Firebird client library cannot be used: " + client.failure +
                            ". The service needs the 64-bit Firebird client, version 3.0 or later.",
                        {});
  }
  return client.entry();
}

}  // namespace veltramonde
