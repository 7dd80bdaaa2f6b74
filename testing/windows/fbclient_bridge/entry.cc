// The functions that the bridge exports to Windows programs (named in
// fbclient.def): the client's entry point, and the proxy counts for the
// bridge's own tests.
#include <firebird/Interface.h>

#include <cstdint>

#include "proxies.h"

// fb_get_master_interface: the client's master interface, as a Windows
// caller sees it (a forward proxy).
extern "C" FBBRIDGE_WINDOWS_CALL Firebird::IMaster* BridgeMasterInterface() {
  return fbbridge::ToWindowsAs(Firebird::fb_get_master_interface(), fbbridge::MasterInterface());
}

// fbbridge_live_proxies: how many proxies are alive in each direction.
extern "C" FBBRIDGE_WINDOWS_CALL void BridgeLiveProxies(std::uint64_t* forward,
                                                       std::uint64_t* reverse) {
  const fbbridge::ProxyCounts counts = fbbridge::LiveProxies();
  if (forward != nullptr) *forward = counts.forward;
  if (reverse != nullptr) *reverse = counts.reverse;
}
