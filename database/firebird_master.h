// The Firebird client library's master interface, the entry to its whole
// object API. On Debian the program links the client (libfbclient); on
// Windows it loads the installed client's fbclient.dll when first asked.
//
// For the database layer's own sources: it needs the client's headers.
#pragma once

#include <firebird/Interface.h>

namespace veltramonde {

// The client's master interface. Throws DatabaseError, saying what was
// looked for and where, when the client library cannot be loaded.
// Thread-safe; the library stays loaded for the life of the process.
Firebird::IMaster* FirebirdMaster();

}  // namespace veltramonde
