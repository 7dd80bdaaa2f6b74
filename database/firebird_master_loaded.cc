#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/firebird_master.h"
#include "platform/library.h"

namespace veltramonde {
namespace {

// The client's entry point as the client declares it, calling convention
// included (__stdcall on 32-bit Windows).
using EntryPoint = decltype(Firebird::fb_get_master_interface);

constexpr char kEntryPointName[] = "fb_get_master_interface";

// Where an installed Firebird records its default instance's folder.
constexpr char kInstancesKey[] = "SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
constexpr char kDefaultInstance[] = "DefaultInstance";

struct Client {
  std::mutex mutex;
  std::optional<std::filesystem::path> chosen;
  Firebird::IMaster* master = nullptr;  // once found, for good
};

// The entry point of the last library found usable: where the client in
// use was loaded from.
std::atomic<const void*> loaded_entry{nullptr};

Client& TheClient() {
  static Client client;
  return client;
}

// The places to look, in order.
std::vector<std::filesystem::path> Candidates(const std::optional<std::filesystem::path>& chosen) {
  std::vector<std::filesystem::path> candidates;
  if (chosen) candidates.push_back(*chosen);
  for (const std::filesystem::path& folder :
       SystemRegistryFolders(kInstancesKey, kDefaultInstance)) {
    candidates.push_back(folder / "fbclient.dll");
  }
  candidates.push_back("fbclient.dll");  // the system folder only
  return candidates;
}

// The path as UTF-8 text, for messages.
std::string Shown(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Firebird::IMaster* FirstUsableFirebirdClient(const std::vector<std::filesystem::path>& candidates) {
  std::string tried;
  bool other_word_size = false;
  for (const std::filesystem::path& candidate : candidates) {
    try {
      const auto entry = reinterpret_cast<EntryPoint*>(LoadedFunction(candidate, kEntryPointName));
      if (Firebird::IMaster* master = entry()) {
        loaded_entry = reinterpret_cast<const void*>(entry);
        return master;
      }
      tried += "; \"" + Shown(candidate) + "\" is no usable client (its " + kEntryPointName +
               " gives no master interface)";
    } catch (const WrongWordSize& wrong) {
      tried += std::string("; ") + wrong.what();
      other_word_size = true;
    } catch (const MissingFunction& missing) {
      tried += "; \"" + missing.Library() + "\" is older than Firebird 3.0 (it has no " +
               kEntryPointName + ")";
    } catch (const Error& error) {
      tried += std::string("; ") + error.what();
    }
  }
  const std::string bits = std::to_string(kProgramBits);
  const std::string other_bits = kProgramBits == 64 ? "32" : "64";
  std::string message =
      "The Firebird client library cannot be used: " +
      (tried.empty() ? std::string("; no library was named") : tried).substr(2) + ". This " + bits +
      "-bit service needs a " + bits +
      "-bit Firebird client, version 3.0 or later (fbclient.dll, installed with Firebird, or "
      "named by [Veltramonde] ClienteFirebird in Tarvesk.ini)";
  if (other_word_size) {
    message += ". The client found is " + other_bits + "-bit: install the " + bits +
               "-bit Firebird client beside it, or use the " + other_bits +
               "-bit srvveltramonde.exe, which works with it";
  }
  throw DatabaseError(message, {});
}

void ChooseFirebirdClient(const std::filesystem::path& library) {
  Client& client = TheClient();
  std::lock_guard lock(client.mutex);
  if (client.master != nullptr) return;
  if (library.empty()) {
    client.chosen.reset();
  } else {
    client.chosen = library;
  }
}

Firebird::IMaster* FirebirdMaster() {
  Client& client = TheClient();
  std::lock_guard lock(client.mutex);
  // Looked for again after a failure: a client installed, or a setting
  // mended, while the service runs serves the next cycle.
  if (client.master == nullptr)
    client.master = FirstUsableFirebirdClient(Candidates(client.chosen));
  return client.master;
}

std::optional<std::filesystem::path> FirebirdClientLibrary() {
  const void* entry = loaded_entry;
  if (entry == nullptr) return std::nullopt;
  return LibraryHolding(entry);
}

}  // namespace veltramonde
