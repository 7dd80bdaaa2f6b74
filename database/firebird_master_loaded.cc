#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/firebird_master.h"
#include "platform/library.h"

namespace veltramonde {
namespace {

using EntryPoint = Firebird::IMaster*();

constexpr char kEntryPointName[] = "fb_get_master_interface";

// Where an installed Firebird records its default instance's folder.
constexpr char kInstancesKey[] = "SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
constexpr char kDefaultInstance[] = "DefaultInstance";

struct Client {
  std::mutex mutex;
  std::optional<std::filesystem::path> chosen;
  EntryPoint* entry = nullptr;  // once loaded, for good
};

Client& TheClient() {
  static Client client;
  return client;
}

// The places to look, in order.
std::vector<std::filesystem::path> Candidates(const std::optional<std::filesystem::path>& chosen) {
  std::vector<std::filesystem::path> candidates;
  if (chosen) candidates.push_back(*chosen);
  if (const std::optional<std::filesystem::path> folder =
          SystemRegistryFolder(kInstancesKey, kDefaultInstance)) {
    candidates.push_back(*folder / "fbclient.dll");
  }
  candidates.push_back("fbclient.dll");  // the system folder only
  return candidates;
}

// Loads the first candidate that is a usable client into `client.entry`;
// otherwise returns why none is.
std::string Look(Client& client) {
  std::string tried;
  for (const std::filesystem::path& candidate : Candidates(client.chosen)) {
    try {
      client.entry = reinterpret_cast<EntryPoint*>(LoadedFunction(candidate, kEntryPointName));
      return {};
    } catch (const MissingFunction& missing) {
      tried += "; \"" + missing.Library() + "\" is older than Firebird 3.0 (it has no " +
               kEntryPointName + ")";
    } catch (const Error& error) {
      tried += std::string("; ") + error.what();
    }
  }
  return "The Firebird client library cannot be used: " + tried.substr(2) +
         ". The service needs the 64-bit Firebird client, version 3.0 or later "
         "(fbclient.dll, installed with Firebird, or named by [Veltramonde] "
         "ClienteFirebird in Tarvesk.ini)";
}

}  // namespace

void ChooseFirebirdClient(const std::filesystem::path& library) {
  Client& client = TheClient();
  std::lock_guard lock(client.mutex);
  if (client.entry != nullptr) return;
  if (library.empty()) {
    client.chosen.reset();
  } else {
    client.chosen = library;
  }
}

Firebird::IMaster* FirebirdMaster() {
  Client& client = TheClient();
  EntryPoint* entry = nullptr;
  std::string failure;
  {
    std::lock_guard lock(client.mutex);
    // Looked for again after a failure: a client installed, or a setting
    // mended, while the service runs serves the next cycle.
    if (client.entry == nullptr) failure = Look(client);
    entry = client.entry;
  }
  if (entry == nullptr) throw DatabaseError(failure, {});
  return entry();
}

std::optional<std::filesystem::path> FirebirdClientLibrary() {
  Client& client = TheClient();
  std::lock_guard lock(client.mutex);
  if (client.entry == nullptr) return std::nullopt;
  return LibraryHolding(reinterpret_cast<const void*>(client.entry));
}

}  // namespace veltramonde
