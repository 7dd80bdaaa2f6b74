#include "platform/tls_session.h"

// The order matters: sspi.h needs windows.h, and schannel.h the two.
// clang-format off
#include <windows.h>
#define SECURITY_WIN32
#include <sspi.h>
#include <schannel.h>
// clang-format on

namespace veltramonde {

std::string TlsSessionVersion(void* session) {
  if (session == nullptr) return "";
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(static_cast<CtxtHandle*>(session), SECPKG_ATTR_CONNECTION_INFO,
                              &info) != SEC_E_OK) {
    return "";
  }
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
  if (info.dwProtocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
  if (info.dwProtocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
  return "";
}

}  // namespace veltramonde
