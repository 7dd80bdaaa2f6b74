#include "proxies.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace fbbridge {
namespace {

// True when `derived` is `base` or inherits from it.
bool Inherits(const Interface* derived, const Interface* base) {
  for (const Interface* i = derived; i != nullptr; i = i->parent) {
    if (i == base) return true;
  }
  return false;
}

class Registry {
 public:
  // The proxy of `object` in `direction` as `interface`: the existing one
  // (retyped when `interface` says more about the object, or names an
  // interface unrelated to the one it had: the address now holds another
  // object), or a new one.
  Proxy* ProxyOf(void* object, const Interface& interface, Direction direction, bool reference) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& by_target = direction == Direction::kForward ? forward_ : reverse_;
    Proxy*& proxy = by_target[object];
    if (proxy == nullptr) {
      proxy = new Proxy;
      proxy->target = object;
      proxy->direction = direction;
      proxy->interface = &interface;
      proxies_.emplace(proxy, proxy);
    } else if (!Inherits(proxy->interface, &interface)) {
      proxy->interface = &interface;
    }
    // The object's own table decides the version: a Windows object built
    // against older headers, or a client older than the headers, offers
    // fewer methods, and its callers check the version before calling.
    const auto version = static_cast<unsigned>(
        std::min<std::uintptr_t>(TableVersion(object), proxy->interface->version));
    proxy->table = Table(*proxy->interface, direction, version);
    ++proxy->handouts;
    if (reference && proxy->interface->reference_counted) ++proxy->references;
    return proxy;
  }

  // The proxy at `pointer` when it is one of ours, in `direction`.
  Proxy* Find(const void* pointer, Direction direction) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = proxies_.find(pointer);
    if (found == proxies_.end() || found->second->direction != direction) return nullptr;
    return found->second;
  }

  std::uint64_t Handouts(const void* proxy) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<const Proxy*>(proxy)->handouts;
  }

  void Forget(Proxy* proxy, std::uint64_t handouts_before) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (proxy->handouts != handouts_before) return;
      Remove(proxy);
    }
    delete proxy;
  }

  void Retained(Proxy* proxy) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++proxy->references;
  }

  void Released(Proxy* proxy, int count, std::uint64_t handouts_before) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (proxy->references > 0) --proxy->references;
      const bool object_gone = count == 0 && proxy->handouts == handouts_before;
      if (proxy->references > 0 && !object_gone) return;
      Remove(proxy);
    }
    delete proxy;
  }

  ProxyCounts Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {forward_.size(), reverse_.size()};
  }

 private:
  // Takes `proxy` out of the registry. REQUIRES: the lock is held.
  void Remove(Proxy* proxy) {
    auto& by_target = proxy->direction == Direction::kForward ? forward_ : reverse_;
    auto entry = by_target.find(proxy->target);
    if (entry != by_target.end() && entry->second == proxy) by_target.erase(entry);
    proxies_.erase(proxy);
  }

  // The table of `interface`'s proxies in `direction` with `version`, made
  // once. REQUIRES: the lock is held.
  void* const* Table(const Interface& interface, Direction direction, unsigned version) {
    void**& table = tables_[{&interface, direction, version}];
    if (table == nullptr) {
      table = new void*[2 + interface.method_count];
      table[0] = nullptr;
      table[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(version));
      void* const* thunks =
          direction == Direction::kForward ? interface.forward_thunks : interface.reverse_thunks;
      std::copy(thunks, thunks + interface.method_count, table + 2);
    }
    return table;
  }

  std::mutex mutex_;
  // The object on the other side → its proxy.
  std::unordered_map<void*, Proxy*> forward_;  // Linux object → forward proxy
  std::unordered_map<void*, Proxy*> reverse_;  // Windows object → reverse proxy
  // Every live proxy, to recognise one handed back.
  std::unordered_map<const void*, Proxy*> proxies_;
  // The tables live as long as the process: a proxy may still be called
  // while another thread retypes it.
  std::map<std::tuple<const Interface*, Direction, unsigned>, void**> tables_;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: thunks may run at exit
  return *registry;
}

}  // namespace

void* ToLinux(const void* windows_object, const Interface& interface) {
  if (windows_object == nullptr) return nullptr;
  if (Proxy* proxy = TheRegistry().Find(windows_object, Direction::kForward)) {
    return proxy->target;
  }
  return TheRegistry().ProxyOf(const_cast<void*>(windows_object), interface, Direction::kReverse,
                               /*reference=*/false);
}

void* ToWindows(const void* linux_object, const Interface& interface, bool reference) {
  if (linux_object == nullptr) return nullptr;
  if (Proxy* proxy = TheRegistry().Find(linux_object, Direction::kReverse)) {
    return proxy->target;
  }
  return TheRegistry().ProxyOf(const_cast<void*>(linux_object), interface, Direction::kForward,
                               reference);
}

std::uint64_t Handouts(const void* proxy) { return TheRegistry().Handouts(proxy); }

void Forget(void* proxy, std::uint64_t handouts_before) {
  TheRegistry().Forget(static_cast<Proxy*>(proxy), handouts_before);
}

void Retained(void* proxy) { TheRegistry().Retained(static_cast<Proxy*>(proxy)); }

void Released(void* proxy, int count, std::uint64_t handouts_before) {
  TheRegistry().Released(static_cast<Proxy*>(proxy), count, handouts_before);
}

bool Failed(void* linux_status) {
  return linux_status == nullptr || (static_cast<Firebird::IStatus*>(linux_status)->getState() &
                                     Firebird::IStatus::STATE_ERRORS) != 0;
}

ProxyCounts LiveProxies() { return TheRegistry().Counts(); }

void SetVersionError(void* linux_status, const char* interface_name, std::uintptr_t current,
                     unsigned expected) {
  if (linux_status == nullptr) return;
  const std::intptr_t codes[] = {isc_arg_gds,    isc_interface_version_too_old,
                                 isc_arg_number, static_cast<std::intptr_t>(expected),
                                 isc_arg_number, static_cast<std::intptr_t>(current),
                                 isc_arg_string, reinterpret_cast<std::intptr_t>(interface_name),
                                 isc_arg_end};
  static_cast<Firebird::IStatus*>(linux_status)->setErrors(codes);
}

}  // namespace fbbridge
