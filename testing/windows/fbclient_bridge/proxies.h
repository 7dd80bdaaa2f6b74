// The proxies of the test-only fbclient.dll bridge: a Winelib library that
// lets a Windows program under Wine use Debian's Linux Firebird client.
//
// The client's object API hands out objects whose first words are a dummy
// and a pointer to a table: a dummy, the table's version, then one function
// pointer per method. A Windows caller calls those functions with the
// Windows convention, the Linux client with the Linux one (on 64-bit, the
// Microsoft x64 and System V conventions; on 32-bit, cdecl on both sides,
// but Windows keeps its stack aligned to 4 bytes where Linux code counts on
// 16), so no object may cross unchanged:
//   - a Linux object handed to Windows becomes a forward proxy, whose table
//     holds Windows-convention thunks that call the Linux object;
//   - a Windows object handed to Linux (a status wrapper, a callback) becomes
//     a reverse proxy, whose table holds Linux-convention thunks that call it.
// A proxy handed back to its own side is unwrapped, so each side only ever
// sees its own convention. The thunks and the interface descriptions are
// generated from the client's headers (make-fbclient-bridge.py); this file
// keeps the registry that maps objects to proxies and back.
//
// Thread-safe: the registry has one lock, never held while calling across.
#pragma once

#include <cstdint>

// The attributes of a function that Windows code calls, or of a Windows
// function that the bridge calls: the Windows convention of the word size
// the bridge is built for, which build-fbclient-bridge.sh passes.
#ifndef FBBRIDGE_WINDOWS_CALL
#error "FBBRIDGE_WINDOWS_CALL is not defined: build with scripts/windows/build-fbclient-bridge.sh"
#endif

namespace fbbridge {

// One interface of the object API, as the generator found it in the header.
struct Interface {
  const char* name;
  const Interface* parent;      // nullptr for the root (IVersioned)
  unsigned version;             // the header's VERSION
  unsigned method_count;        // all methods, inherited ones first
  bool reference_counted;       // inherits IReferenceCounted
  void* const* forward_thunks;  // method_count Windows-convention thunks
  void* const* reverse_thunks;  // method_count Linux-convention thunks
};

enum class Direction { kForward, kReverse };

// A proxy: laid out as an object of the API (dummy word, table pointer),
// followed by what the thunks need.
struct Proxy {
  void* cloop_dummy = nullptr;
  void* const* table = nullptr;  // [dummy, version, thunks...]
  void* target = nullptr;        // the object on the other side
  const Interface* interface = nullptr;
  Direction direction = Direction::kForward;
  // How often the proxy was handed out; see Forget().
  std::uint64_t handouts = 0;
  // Forward proxies of reference-counted objects: the references that the
  // Windows side holds through the proxy (each result that hands it out is
  // one, as every method of the client that returns such an object adds
  // one; addRef() adds one, release() takes one away). The proxy goes when
  // they are all gone, even when the client keeps the object alive.
  std::int64_t references = 0;
};

// The version in the table of `object` (any object of the API).
inline std::uintptr_t TableVersion(const void* object) {
  const auto* table = *reinterpret_cast<const std::uintptr_t* const*>(
      static_cast<const char*>(object) + sizeof(void*));
  return table[1];
}

// Method `index` (0-based, inherited methods first) of `object`'s table.
inline void* TableSlot(const void* object, unsigned index) {
  const auto* table =
      *reinterpret_cast<void* const* const*>(static_cast<const char*>(object) + sizeof(void*));
  return table[2 + index];
}

// What a proxy stands for. REQUIRES: `proxy` is a live proxy.
inline void* Target(const void* proxy) { return static_cast<const Proxy*>(proxy)->target; }

// A Windows-side pointer, typed as `interface` by the method it is passed to
// or returned from, as the Linux side must see it: the Linux object behind a
// forward proxy, otherwise a reverse proxy of the Windows object (made on
// first sight). nullptr stays nullptr.
void* ToLinux(const void* windows_object, const Interface& interface);
// The reverse: the Windows object behind a reverse proxy, otherwise a
// forward proxy of the Linux object. `reference`: the object comes with a
// reference for the Windows side (a method's result, not an argument of a
// callback).
void* ToWindows(const void* linux_object, const Interface& interface, bool reference = false);

template <class T>
T* ToLinuxAs(T* object, const Interface& interface) {
  return static_cast<T*>(ToLinux(object, interface));
}
template <class T>
T* ToWindowsAs(T* object, const Interface& interface, bool reference = false) {
  return static_cast<T*>(ToWindows(object, interface, reference));
}

// How often `proxy` was handed out so far; read before a call that may end
// its object, passed to Forget() after it.
std::uint64_t Handouts(const void* proxy);
// The object behind `proxy` is gone (its release() returned 0, or it was
// disposed): the proxy is removed and freed, unless it was handed out again
// since `handouts_before` was read, which means that a new object now lives
// at the same address and the proxy stands for that one.
void Forget(void* proxy, std::uint64_t handouts_before);

// The Windows side took one more reference through forward proxy `proxy`
// (addRef()).
void Retained(void* proxy);
// The Windows side gave one reference back through forward proxy `proxy`:
// release() returned `count`, or a method that releases the object on
// success succeeded and `count` is what was left then. The proxy goes when
// the Windows side holds no reference through it any more, or when the
// object is gone (Forget()).
void Released(void* proxy, int count, std::uint64_t handouts_before);

// Whether Linux-side status `status` holds an error (true for nullptr).
bool Failed(void* linux_status);

// The number of live proxies in each direction (for the bridge's tests).
struct ProxyCounts {
  std::uint64_t forward = 0;
  std::uint64_t reverse = 0;
};
ProxyCounts LiveProxies();

// The description of IMaster, the first object the bridge hands out
// (generated with the thunks).
const Interface& MasterInterface();

// Fills Linux-side status `status` with the client's "interface version too
// old" error: `object`'s table is older than the method called needs.
void SetVersionError(void* linux_status, const char* interface_name, std::uintptr_t current,
                     unsigned expected);

}  // namespace fbbridge
