// The Firebird client library's master interface, the entry to its whole
// object API. On Debian the program links the client (libfbclient); on
// Windows it loads the installed client's fbclient.dll when first asked.
//
// For the database layer's own sources: it needs the client's headers.
#pragma once

#include <firebird/Interface.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace veltramonde {

// Names the client library to load (the "[Veltramonde] ClienteFirebird"
// setting) before it is looked for anywhere else; an empty path names none.
// Takes effect only until the client is loaded; does nothing where the
// client is linked.
void ChooseFirebirdClient(const std::filesystem::path& library);

// The client's master interface. Where it is loaded (Windows), the client
// is looked for, in this order: the library ChooseFirebirdClient named;
// fbclient.dll in the folder of the computer's default Firebird instance,
// as the registry records it; fbclient.dll in the system folder. Throws
// DatabaseError, saying what was tried and why each failed (missing, not
// 64-bit, older than Firebird 3.0, no master interface), when none can be
// used; the next call looks again. Thread-safe; a client once loaded stays
// loaded for the life of the process.
Firebird::IMaster* FirebirdMaster();

// The file of the client library in use: the one linked, or the one loaded;
// none before it is loaded or when the system cannot tell.
std::optional<std::filesystem::path> FirebirdClientLibrary();

// Where the client is loaded (Windows): the master interface of the first
// of `candidates` (full paths, or bare names looked for in the system folder
// only) that is a usable client, which stays loaded. A library whose
// fb_get_master_interface gives no master interface is no client. Throws
// DatabaseError, saying what was tried and why each failed, when none is.
// FirebirdMaster looks through its places so; tests name their own.
Firebird::IMaster* FirstUsableFirebirdClient(const std::vector<std::filesystem::path>& candidates);

}  // namespace veltramonde
